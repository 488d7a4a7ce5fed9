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

#include "overlay_session.h"
#include "support/hostile_answers.h"

namespace {

using namespace std::chrono_literals;
using qv::bench::Clock;
using qv::bench::load_average;
using qv::bench::Session;
using qv::test::ScriptedReply;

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
