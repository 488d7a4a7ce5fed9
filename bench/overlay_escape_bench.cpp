// How soon the overlay goes when the user asks, whatever its page is doing:
// the real program under Xvfb and openbox, signed in against a hosted
// service on 127.0.0.1 that answers a marked region with a hostile answer (10 MB
// in one piece, 1,000,000 short lines, or an endless stream of 64 KB pieces).
// A few seconds into the answer, Escape (or the capture shortcut) is pressed;
// timed until no overlay is on the screen (a card on view takes a first Escape
// of its own). Then, half a second later, the
// shortcut again, timed until the next overlay is on the screen; and once
// that one is closed, 2 s later, the one after it. Last, the shortcut with Escape right
// behind it, a number of times: how many of those openings stayed.
//
// Usage: overlay_escape_bench [program] [rounds]
//   program: the program to run (default: the build's quorvane)
//   rounds: times each answer and closing key is tried (default 2)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/desktop.h"
#include "harness/x11.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qv::test::ScriptedReply;

// An identity token whose payload names an account.
constexpr const char* kIdToken = "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

// The answers tried: an idle page first, then each hostile one.
struct Answer {
  const char* name;
  ScriptedReply (*reply)();  // null: no region is marked, the page waits for one
};

std::vector<Answer> answers() {
  std::vector<Answer> all{{"no answer (idle page)", nullptr}};
  for (const auto& hostile : qv::test::kHostileAnswers)
    all.push_back({hostile.label, hostile.reply});
  return all;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Session {
 public:
  Session(const std::string& program, qv::test::FakeHttpServer& hosted) {
    std::filesystem::create_directories(desktop_.data_folder());
    qv::test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
    qv::test::Process::Options o;
    o.argv = {program,
              std::string("quorvane://auth?id_token=") + kIdToken + "&refresh_token=rt-bench"};
    o.env = desktop_.env();
    o.env["QV_TRACE"] = "1";
    o.stderr_file = desktop_.home() / "stderr";
    program_.emplace(o);
    d_ = XOpenDisplay(desktop_.display().c_str());
    if (!d_ || !qv::test::wait_for(60s, [&] { return logged("page main loaded"); }))
      throw std::runtime_error("the program did not start");
    // The start's warm-up ends a few seconds after the main page.
    std::this_thread::sleep_for(5s);
  }
  ~Session() {
    if (d_) XCloseDisplay(d_);
  }

  bool logged(const std::string& what) {
    return qv::test::read_text(desktop_.home() / "stderr").find(what) != std::string::npos;
  }
  size_t count(const std::string& what) {
    return qv::test::occurrences(qv::test::read_text(desktop_.home() / "stderr"), what);
  }
  bool overlay_shown() { return x_.top_level_titled("Quorvane Overlay").has_value(); }
  // Polls every millisecond; the time until `shown` holds, none past `limit`.
  std::optional<double> time_until(bool shown, Clock::time_point start,
                                   std::chrono::milliseconds limit) {
    while (Clock::now() - start < limit) {
      if (overlay_shown() == shown) return ms_since(start);
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  void tap(KeySym key, bool with_shortcut_modifiers) {
    const KeyCode alt = XKeysymToKeycode(d_, XK_Alt_L), shift = XKeysymToKeycode(d_, XK_Shift_L),
                  k = XKeysymToKeycode(d_, key);
    if (with_shortcut_modifiers) {
      XTestFakeKeyEvent(d_, alt, True, 0);
      XTestFakeKeyEvent(d_, shift, True, 0);
    }
    XTestFakeKeyEvent(d_, k, True, 0);
    XTestFakeKeyEvent(d_, k, False, 0);
    if (with_shortcut_modifiers) {
      XTestFakeKeyEvent(d_, shift, False, 0);
      XTestFakeKeyEvent(d_, alt, False, 0);
    }
    XFlush(d_);
  }
  void shortcut() { tap(XK_s, true); }
  void escape() { tap(XK_Escape, false); }

  // A loop around (200..500, 200..400), one move every 20 ms.
  void mark_loop() {
    const int points[][2] = {{200, 300}, {250, 210}, {350, 200}, {450, 210}, {500, 300},
                             {450, 390}, {350, 400}, {250, 390}, {200, 310}};
    XTestFakeMotionEvent(d_, -1, points[0][0], points[0][1], 0);
    XFlush(d_);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(d_, 1, True, 0);
    for (const auto& p : points) {
      XTestFakeMotionEvent(d_, -1, p[0], p[1], 0);
      XFlush(d_);
      std::this_thread::sleep_for(20ms);
    }
    XTestFakeButtonEvent(d_, 1, False, 0);
    XFlush(d_);
  }

 private:
  qv::test::Desktop desktop_{qv::test::Desktop::Options{1920, 1080, true}};
  qv::test::XClient x_{desktop_.display()};
  std::optional<qv::test::Process> program_;
  Display* d_ = nullptr;
};

std::string shown_time(const std::optional<double>& ms) {
  char text[64];
  if (!ms) return "never (limit)";
  std::snprintf(text, sizeof text, "%.1f ms", *ms);
  return text;
}

// One hostile answer, closed by `key` a few seconds into it.
void try_answer(const std::string& program, const Answer& answer, bool by_shortcut) {
  qv::test::FakeHttpServer hosted;
  if (answer.reply) hosted.add_reply(answer.reply());
  Session s(program, hosted);
  s.shortcut();
  if (!s.time_until(true, Clock::now(), 30s)) {
    std::printf("  %-22s %-8s: no overlay opened\n", answer.name,
                by_shortcut ? "shortcut" : "Escape");
    return;
  }
  std::this_thread::sleep_for(1s);
  if (answer.reply) {
    s.mark_loop();
    if (!qv::test::wait_for(20s, [&] { return s.logged("call analyze_with_claude"); })) {
      std::printf("  %-22s: the mark started no analysis\n", answer.name);
      return;
    }
  }
  std::this_thread::sleep_for(3s);
  auto asked = Clock::now();
  if (by_shortcut) {
    s.shortcut();
  } else {
    s.escape();
  }
  auto gone = s.time_until(false, asked, by_shortcut ? 90s : 1s);
  // With a card on view (an answer's notice), Escape dismisses the card first:
  // the second one closes the overlay.
  bool card_dismissed = false;
  if (!gone && !by_shortcut) {
    card_dismissed = true;
    asked = Clock::now();
    s.escape();
    gone = s.time_until(false, asked, 90s);
  }
  std::optional<double> gone_by_shortcut;
  if (!gone) {
    const auto again = Clock::now();
    s.shortcut();
    gone_by_shortcut = s.time_until(false, again, 30s);
  }
  std::this_thread::sleep_for(500ms);
  const auto next = Clock::now();
  s.shortcut();
  const auto opened = s.time_until(true, next, 30s);
  // And once that one is closed, the one after it, 2 s later.
  std::optional<double> after;
  if (opened) {
    std::this_thread::sleep_for(500ms);
    s.escape();
    if (s.time_until(false, Clock::now(), 10s)) {
      std::this_thread::sleep_for(2s);
      const auto later = Clock::now();
      s.shortcut();
      after = s.time_until(true, later, 30s);
    }
  }
  std::printf(
      "  %-22s %-8s: gone after %s%s%s; the next overlay, 0.5 s later, shown after %s, "
      "the one after it %s\n",
      answer.name, by_shortcut ? "shortcut" : "Escape", shown_time(gone).c_str(),
      card_dismissed ? " (the second Escape: the first dismissed the card)" : "",
      gone ? "" : (" (then the shortcut: " + shown_time(gone_by_shortcut) + ")").c_str(),
      shown_time(opened).c_str(), shown_time(after).c_str());
  std::fflush(stdout);
}

// The shortcut with Escape `gap` behind it: does an overlay stay?
void try_escape_behind_shortcut(const std::string& program, int rounds) {
  qv::test::FakeHttpServer hosted;
  Session s(program, hosted);
  for (auto gap : {0ms, 30ms, 100ms}) {
    int stayed = 0;
    for (int i = 0; i < rounds; ++i) {
      s.shortcut();
      std::this_thread::sleep_for(gap);
      s.escape();
      std::this_thread::sleep_for(3s);
      if (s.overlay_shown()) {
        ++stayed;
        s.shortcut();
        s.time_until(false, Clock::now(), 10s);
      }
      std::this_thread::sleep_for(500ms);
    }
    std::printf("  Escape %3lld ms after the shortcut: the overlay stayed %d of %d times\n",
                static_cast<long long>(gap.count()), stayed, rounds);
    std::fflush(stdout);
  }
}

std::string load_average() {
  return qv::test::read_text("/proc/loadavg").substr(0, 14);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : QV_PROGRAM;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  try {
    std::printf("%s, load average %s\n", program.c_str(), load_average().c_str());
    for (int round = 0; round < rounds; ++round)
      for (const Answer& answer : answers())
        for (bool by_shortcut : {false, true}) try_answer(program, answer, by_shortcut);
    try_escape_behind_shortcut(program, rounds * 2);
    std::printf("load average %s\n", load_average().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
