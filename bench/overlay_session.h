// The real program under Xvfb and openbox, signed in against a hosted service
// on 127.0.0.1, driven by synthetic keys and pointer moves: what the overlay
// benchmarks share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/desktop.h"
#include "harness/x11.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An identity token whose payload names an account.
inline constexpr const char* kIdToken =
    "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Holds two X connections: d_ sends the synthetic input, while x_ looks up the overlay's window by
// title. The program's own reports are read back from its standard error, which goes to a file in
// the desktop's home.
class Session {
 public:
  // Returns only once the main page is logged and the warm-up pause is over, so a benchmark can
  // measure at once. The service's address is on disk before the launch, so it is there whenever
  // the program reads it.
  Session(const std::string& program, test::FakeHttpServer& hosted) {
    std::filesystem::create_directories(desktop_.data_folder());
    test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
    test::Process::Options o;
    o.argv = {program,
              std::string("quorvane://auth?id_token=") + kIdToken + "&refresh_token=rt-bench"};
    o.env = desktop_.env();
    o.env["QV_TRACE"] = "1";
    o.stderr_file = desktop_.home() / "stderr";
    program_.emplace(o);
    d_ = XOpenDisplay(desktop_.display().c_str());
    if (!d_ || !test::wait_for(60s, [&] { return logged("page main loaded"); }))
      throw std::runtime_error("the program did not start");
    // The start's warm-up ends a few seconds after the main page.
    std::this_thread::sleep_for(5s);
  }
  // The body runs before the members are destroyed, so d_ closes while desktop_ still exists.
  ~Session() {
    if (d_) XCloseDisplay(d_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return program_->pid(); }
  const test::Desktop& desktop() const { return desktop_; }
  std::string log() { return test::read_text(desktop_.home() / "stderr"); }
  // Searches everything logged since the launch, so a line from an earlier opening also matches;
  // to notice a new one, compare count() before and after.
  bool logged(const std::string& what) { return log().find(what) != std::string::npos; }
  size_t count(const std::string& what) { return test::occurrences(log(), what); }
  bool overlay_shown() { return x_.top_level_titled("Quorvane Overlay").has_value(); }
  // Polls every millisecond; the time until `shown` holds, none past `limit`.
  std::optional<double> time_until(bool shown, Clock::time_point start,
                                   std::chrono::milliseconds limit) {
    // Result and limit both run from `start`, not from the call: with a start 300 ms ago and a
    // limit of 1000 ms, about 700 ms of polling remain.
    while (Clock::now() - start < limit) {
      if (overlay_shown() == shown) return ms_since(start);
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  void tap(KeySym key, bool with_shortcut_modifiers) {
    const KeyCode alt = XKeysymToKeycode(d_, XK_Alt_L), shift = XKeysymToKeycode(d_, XK_Shift_L),
                  k = XKeysymToKeycode(d_, key);
    // The modifiers go down before the key and up after it, so that the key's press finds both
    // held.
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
    // Xlib queues requests; without the flush the events could wait in this client while the
    // caller is already timing.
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
    // Sent along with the loop's first move, which repeats the starting point, so the stroke
    // begins at (200, 300).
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
  // Order matters: x_ takes its display name from desktop_, and destruction runs in reverse, so
  // program_ and x_ go before the desktop.
  test::Desktop desktop_{test::Desktop::Options{1920, 1080, true}};
  test::XClient x_{desktop_.display()};
  std::optional<test::Process> program_;
  Display* d_ = nullptr;
};

inline std::string load_average() {
  // Three averages below 10, such as "0.52 0.58 0.59", fill exactly 14 characters, which leaves
  // out the task counts behind them.
  return test::read_text("/proc/loadavg").substr(0, 14);
}

}  // namespace qv::bench
