/*
 * Runs open_overlay_window, and the capture shortcut that starts or closes it, against fake
 * screens, windows and keys, then checks the stored state, the window asked for and the stderr
 * log. Tests set up the fakes, call open() and read the results from the shared AppState. A
 * successful opening leaves overlay_open set, and while it is set another opening does nothing, so
 * a test that opens again must first reset the flag or close the window. Later tests use windows
 * and captures with hooks, which place a key press or a close at an exact point of an opening.
 */
#include "commands/capture/overlay_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/overlay_fakes.h"
#include "commands/capture/capture_shortcut.h"
#include "lib/task_pool.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_window_lookup.h"
#include "platform/services.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::StderrCapture;

// The parameters are not in the struct's order: primary comes before scale here and after it in
// MonitorInfo, so a call that sets a scale must state primary too.
MonitorInfo monitor(uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary = false,
                    float scale = 1.0f) {
  return MonitorInfo{id, x, y, w, h, scale, primary};
}

// The default scene is one primary monitor, id 7, with the cursor inside it and a foreground
// window of exactly the monitor's rectangle. An opening with nothing changed therefore picks
// monitor 7 and counts as full screen.
class OverlayOpening : public ::testing::Test {
 protected:
  OverlayOpening() {
    screens.monitors = {monitor(7, 0, 0, 64, 48, true)};
    screens.cursor = {10, 10};
    lookup.foreground = ForegroundWindow{"Editor", "Report.txt", 0, 0, 64, 48, "/usr/bin/ed", 1, 2};
  }

  // The host holds plain pointers into the fixture and must not outlive it. Pauses are recorded
  // instead of slept, so tests stay quick and can check the length asked for.
  CaptureHost host() {
    return CaptureHost{&state, &app, &platform,
                       [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
  }

  // Runs one opening and gives its log.
  std::string open() {
    StderrCapture err;
    open_overlay_window(host());
    return err.finish();
  }

  AppState state;
  test::OverlayApp app;
  FakeScreenCapture screens;
  FakeWindowLookup lookup;
  // Points at the two fakes above, which are therefore declared first. A test may aim a pointer
  // elsewhere before open(), as the one without a cursor does.
  PlatformServices platform{.screens = &screens, .windows = &lookup};
  // Filled only through host(); hosts that tests build for themselves bring their own pause
  // function and add nothing here.
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(OverlayOpening, StoresWhatThePageNeedsThenBuildsTheHiddenOverlayOverTheMonitor) {
  // Monitor 2 covers x from -64 up to -32, so the cursor at -60 lies in it. Its negative origin
  // and smaller size differ from monitor 1's, which shows up any mix-up in the stored origin, the
  // shot or the window's rectangle.
  screens.monitors = {monitor(1, 0, 0, 64, 48, true), monitor(2, -64, 0, 32, 24)};
  screens.cursor = {-60, 5};
  const std::string log = open();

  EXPECT_EQ(log,
            "[Quorvane] cursor_position = (x: -60.0, y: 5.0)\n"
            "[Quorvane] screen id=1 primary=true x=0 y=0 w=64 h=48 scale=1\n"
            "[Quorvane] screen id=2 primary=false x=-64 y=0 w=32 h=24 scale=1\n"
            "[Quorvane] primary_scale=1\n"
            "[Quorvane] screen id=1 logical_cursor=(-60.0,5.0) rect=(0,0,64,48)\n"
            "[Quorvane] screen id=2 logical_cursor=(-60.0,5.0) rect=(-64,0,32,24)\n");
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 2u);
  EXPECT_EQ(state.overlay_screen_origin.get().value(), (ScreenPoint{-64, 0}));
  auto shot = state.cached_screenshot.get().value();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 32u);
  EXPECT_EQ(shot->height(), 24u);
  EXPECT_EQ(state.cached_window_info.get().value(), (WindowInfo{"Report.txt", "Editor"}));
  EXPECT_TRUE(state.overlay_open.get().value().open);
  EXPECT_TRUE(pauses.empty()) << "no left-over window, no pause";
  EXPECT_EQ(screens.enumerations, 1) << "each asking is a round trip to the X server";

  ASSERT_EQ(app.window_host.built().size(), 1u);
  const WindowOptions window = app.window_host.built()[0];
  EXPECT_EQ(window.label, "overlay");
  // The window shows the frozen screen under the page's veil; the page is told
  // so, and is handed the capture from the pointer's row on.
  EXPECT_EQ(window.page, "overlay.html?backdrop");
  EXPECT_EQ(window.frozen_screen_veil, 0.35);
  ASSERT_TRUE(window.frozen_screen_pixels);
  EXPECT_EQ(window.frozen_screen_pixels, (*state.cached_screenshot.get())->picture());
  // The cursor is at y 5 and the chosen monitor's top at 0, which makes row 5.
  EXPECT_EQ(window.frozen_screen_first_row, 5);
  EXPECT_TRUE(window.bypass_window_manager);
  EXPECT_EQ(window.title, "Quorvane Overlay");
  EXPECT_EQ((std::vector<std::optional<int>>{window.x, window.y, window.width, window.height}),
            (std::vector<std::optional<int>>{-64, 0, 32, 24}));
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.transparent);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.always_on_top);
  EXPECT_TRUE(window.focus);
  EXPECT_TRUE(window.skip_taskbar);
}

TEST_F(OverlayOpening, WhileOpenOrOpeningDoesNothingAtAll) {
  // Both ways of being busy are tried: a window already open, and an opening still under way. The
  // untouched flag, the empty log and the zero enumerations show that the check comes before any
  // other work.
  for (const OverlayOpen before :
       {OverlayOpen{.open = true, .openings = 1}, OverlayOpen{.opening = true, .openings = 1}}) {
    ASSERT_TRUE(state.overlay_open.set(before));
    EXPECT_EQ(open(), "");
    EXPECT_EQ(state.overlay_open.get().value(), before);
    EXPECT_FALSE(state.overlay_monitor_id.get().value());
    EXPECT_FALSE(state.cached_window_info.get().value());
    EXPECT_TRUE(app.window_host.requests().empty());
    EXPECT_EQ(screens.enumerations, 0);
  }
}

// Each window has a life of its own: its going stops what its page asked for,
// and nothing of the next window's.
TEST_F(OverlayOpening, EachWindowsGoingEndsItsOwnLife) {
  open();
  // The token is taken before the close because it keeps its stop state alive by itself, so it can
  // still be asked after the next opening has put a new life in the state.
  const std::stop_token first = state.overlay_life.get().value().get_token();
  EXPECT_FALSE(first.stop_requested());
  ASSERT_TRUE(app.window_host.close_window("overlay"));
  EXPECT_TRUE(first.stop_requested());

  open();
  ASSERT_EQ(app.window_host.built().size(), 2u);
  const std::stop_token second = state.overlay_life.get().value().get_token();
  EXPECT_FALSE(second.stop_requested()) << "a new window, a new life";
  ASSERT_TRUE(app.window_host.close_window("overlay"));
  EXPECT_TRUE(second.stop_requested());
}

TEST_F(OverlayOpening, ClosesALeftOverWindowAndPausesBeforeChoosing) {
  // Adds a window without an opening, so overlay_open still says closed and the opening goes
  // ahead. The recorded requests then prove the order: the old window is closed before the new one
  // is built.
  app.window_host.add("overlay");
  open();
  EXPECT_EQ(app.window_host.requests(),
            (std::vector<std::string>{"close overlay", "build overlay"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)}));
  EXPECT_TRUE(state.overlay_open.get().value().open);
}

TEST_F(OverlayOpening, ChoosesTheFirstRectangleHoldingTheScaledCursor) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    CursorPosition cursor;
    uint32_t chosen;
    const char* lines_d;  // every line D, in order
  };
  // Rectangles include their left and top edges but not their right and bottom ones: x 100 is
  // outside (0,0,100,50) and inside (100,0,100,50), and y 50 is outside both. In the scale case
  // (3000,500) divided by the primary's 2 gives (1500,250), inside monitor 2; undivided it would
  // lie beyond both monitors and fall back to monitor 1.
  const Case cases[] = {
      {"shared edge goes right",
       {monitor(1, 0, 0, 100, 50, true), monitor(2, 100, 0, 100, 50)},
       {100, 10},
       2,
       "[Quorvane] screen id=1 logical_cursor=(100.0,10.0) rect=(0,0,100,50)\n"
       "[Quorvane] screen id=2 logical_cursor=(100.0,10.0) rect=(100,0,100,50)\n"},
      {"overlap: the first wins and the lines stop",
       {monitor(1, 0, 0, 100, 50, true), monitor(2, 0, 0, 100, 50), monitor(3, 0, 0, 9, 9)},
       {5, 5},
       1,
       "[Quorvane] screen id=1 logical_cursor=(5.0,5.0) rect=(0,0,100,50)\n"},
      {"primary scale 2 halves the cursor",
       {monitor(1, 0, 0, 1000, 1000), monitor(2, 1000, 0, 1000, 1000, true, 2.0f)},
       {3000, 500},
       2,
       "[Quorvane] screen id=1 logical_cursor=(1500.0,250.0) rect=(0,0,1000,1000)\n"
       "[Quorvane] screen id=2 logical_cursor=(1500.0,250.0) rect=(1000,0,1000,1000)\n"},
      {"outside every monitor: the first",
       {monitor(1, 0, 0, 100, 50), monitor(2, 100, 0, 100, 50)},
       {100, 50},
       1,
       "[Quorvane] screen id=1 logical_cursor=(100.0,50.0) rect=(0,0,100,50)\n"
       "[Quorvane] screen id=2 logical_cursor=(100.0,50.0) rect=(100,0,100,50)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own state and app, so an overlay left open by one case cannot make the
    // next opening return early.
    AppState fresh;
    test::OverlayApp fresh_app;
    screens.monitors = c.monitors;
    screens.cursor = c.cursor;
    StderrCapture err;
    open_overlay_window(CaptureHost{&fresh, &fresh_app, &platform, [](auto) {}});
    const std::string log = err.finish();
    EXPECT_EQ(fresh.overlay_monitor_id.get().value(), c.chosen);
    std::string lines_d;
    // Copies each log line that mentions logical_cursor, newline included. The line starts after
    // the newline before the match; when there is none, npos + 1 wraps to 0, the start of the log.
    for (size_t at = log.find("logical_cursor"); at != std::string::npos;
         at = log.find("logical_cursor", at + 1)) {
      const size_t start = log.rfind('\n', at) + 1;
      lines_d += log.substr(start, log.find('\n', at) + 1 - start);
    }
    EXPECT_EQ(lines_d, c.lines_d);
  }
}

TEST_F(OverlayOpening, PrintsScalesInTheirShortestForms) {
  // 1.25 is exact in binary and 1.1f is not, yet as a float it must print as 1.1. Only the widened
  // value shows the extra digits.
  screens.monitors = {monitor(1, 0, 0, 64, 48, false, 1.25f),
                      monitor(2, 64, 0, 64, 48, true, 1.1f)};
  const std::string log = open();
  EXPECT_NE(log.find("id=1 primary=false x=0 y=0 w=64 h=48 scale=1.25\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("id=2 primary=true x=64 y=0 w=64 h=48 scale=1.1\n"), std::string::npos) << log;
  // The primary's f32 factor widened to f64.
  EXPECT_NE(log.find("[Quorvane] primary_scale=1.100000023841858\n"), std::string::npos) << log;
  // The cursor's 10 divided by 1.1 is 9.0909, printed with one decimal.
  EXPECT_NE(log.find("logical_cursor=(9.1,9.1)"), std::string::npos) << log;

  // The only monitor has scale 3 but is not primary, so printing 1 shows that its factor was not
  // borrowed.
  screens.monitors = {monitor(1, 0, 0, 64, 48, false, 3.0f)};
  // Only the flag is reset; the first window is still in the fake host, so the next opening meets
  // it as a left-over one.
  ASSERT_TRUE(state.overlay_open.set({}));
  EXPECT_NE(open().find("[Quorvane] primary_scale=1\n"), std::string::npos)
      << "no primary monitor counts as scale 1";
}

TEST_F(OverlayOpening, WithoutACursorTakesTheFirstMonitor) {
  struct NoCursor : FakeScreenCapture {
    std::expected<CursorPosition, std::string> cursor_position() override {
      return std::unexpected(std::string("no pointer"));
    }
  } no_cursor;
  // The primary is listed second on purpose: choosing id 4 shows that the fallback is the first
  // monitor in the list, not the primary one.
  no_cursor.monitors = {monitor(4, 0, 0, 64, 48), monitor(5, 64, 0, 64, 48, true)};
  platform.screens = &no_cursor;
  const std::string log = open();
  EXPECT_EQ(log.substr(0, log.find('\n')), "[Quorvane] cursor_position = none");
  EXPECT_EQ(log.find("logical_cursor"), std::string::npos);
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 4u);
}

TEST_F(OverlayOpening, WithoutMonitorsSaysSoAndStoresNothing) {
  // An empty list and a failed enumeration must end alike: scale 1, the message, and no monitor,
  // screenshot or window.
  for (bool failing : {false, true}) {
    AppState fresh;
    test::OverlayApp fresh_app;
    screens.monitors.clear();
    if (failing) screens.enumerate_error = "no RandR";
    StderrCapture err;
    open_overlay_window(CaptureHost{&fresh, &fresh_app, &platform, [](auto) {}});
    const std::string log = err.finish();
    EXPECT_NE(log.find("[Quorvane] primary_scale=1\nNo screen found\n"), std::string::npos) << log;
    EXPECT_FALSE(fresh.overlay_monitor_id.get().value());
    EXPECT_FALSE(fresh.cached_screenshot.get().value());
    EXPECT_FALSE(fresh.overlay_open.get().value().open);
    EXPECT_TRUE(fresh_app.window_host.built().empty());
  }
}

TEST_F(OverlayOpening, FullScreenTestComparesOnlyTheVerticalExtent) {
  struct Case {
    double y, height;
    bool fullscreen;
  };
  // The monitor is (0,0,64,48).
  const Case cases[] = {{-8, 64, true}, {0, 48, true}, {1, 48, false}, {0, 47, false}};
  for (const Case& c : cases) {
    // Resetting the flag and closing the last case's window gives each case a full opening with no
    // left-over window. On the first pass there is no window, and the close's result is ignored.
    ASSERT_TRUE(state.overlay_open.set({}));
    app.window_host.close_window("overlay");
    lookup.foreground = ForegroundWindow{"App", "Title", 5000, c.y, 10, c.height, "", 1, 2};
    open();
    EXPECT_EQ(state.overlay_fullscreen_space.get().value(), c.fullscreen) << c.y << " " << c.height;
  }
}

TEST_F(OverlayOpening, FailuresOnTheWayLeaveWhatTheyMust) {
  // Foreground lookup fails: "Unknown" twice, not full screen.
  lookup.foreground.reset();
  // Set to true beforehand, so that reading false afterwards proves the opening wrote the value.
  ASSERT_TRUE(state.overlay_fullscreen_space.set(true));
  open();
  EXPECT_EQ(state.cached_window_info.get().value(), (WindowInfo{"Unknown", "Unknown"}));
  EXPECT_FALSE(state.overlay_fullscreen_space.get().value());

  // Capture fails: nothing cached, still opened.
  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  screens.capture_error = "no pixels";
  open();
  // The first opening had cached a shot, so an empty value here means the failed capture cleared
  // it rather than leaving an old picture behind.
  EXPECT_FALSE(state.cached_screenshot.get().value());
  EXPECT_TRUE(state.overlay_open.get().value().open);
  // The window shows the screen as it copies it itself: never a clear window
  // over a desktop that may show black through it.
  EXPECT_EQ(app.window_host.built().back().page, "overlay.html?backdrop");
  EXPECT_EQ(app.window_host.built().back().frozen_screen_veil, 0.35);
  EXPECT_FALSE(app.window_host.built().back().frozen_screen_pixels);

  // Build fails: line F, flag false, this attempt's values kept.
  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  screens.capture_error.reset();
  // Id 9 and origin (10,20) appear nowhere earlier in this test, so finding them after the failed
  // build proves that they come from this attempt. They are stored before the build, and only the
  // flag is taken back.
  screens.monitors = {monitor(9, 10, 20, 64, 48, true)};
  screens.cursor = {11, 21};
  app.window_host.build_error = "no display";
  const std::string log = open();
  EXPECT_NE(log.find("Failed to open overlay: no display\n"), std::string::npos) << log;
  EXPECT_FALSE(state.overlay_open.get().value().open);
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 9u);
  EXPECT_EQ(state.overlay_screen_origin.get().value(), (ScreenPoint{10, 20}));
  EXPECT_TRUE(state.cached_screenshot.get().value());
}

TEST_F(OverlayOpening, AWindowUnableToCopyTheScreenShowsTheCaptureOrNothing) {
  // This error concerns only windows that are to show the frozen screen. With a capture at hand
  // the opening can do without that and ends with a window that has no veil; the second half
  // removes the capture too, so nothing is left to show.
  app.window_host.frozen_screen_error = "cannot copy the screen beneath the window";
  // Captured: the page shows the capture itself over a plain window.
  std::string log = open();
  EXPECT_TRUE(state.overlay_open.get().value().open);
  ASSERT_EQ(app.window_host.built().size(), 1u);
  EXPECT_EQ(app.window_host.built()[0].page, "overlay.html");
  EXPECT_FALSE(app.window_host.built()[0].frozen_screen_veil);
  EXPECT_EQ(log.find("Failed to open overlay"), std::string::npos) << log;

  // Neither captured nor copied: nothing opens, and the log says why.
  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  screens.capture_error = "no pixels";
  log = open();
  EXPECT_NE(log.find("Failed to open overlay: cannot copy the screen beneath the window\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(state.overlay_open.get().value().open);
  // The one window counted is the first half's: built() keeps its record after a window has
  // closed.
  EXPECT_EQ(app.window_host.built().size(), 1u);
  EXPECT_FALSE(app.window_host.has_window("overlay"));
}

TEST_F(OverlayOpening, TheFlagFollowsTheWindowHoweverItGoes) {
  open();
  ASSERT_TRUE(state.overlay_open.get().value().open);
  app.window_host.close_window("overlay");  // e.g. the window manager's close
  EXPECT_FALSE(state.overlay_open.get().value().open);
  open();
  EXPECT_TRUE(state.overlay_open.get().value().open);
}

// Windows whose builds and closes can be held up: a hook runs inside each
// build, and closes wait until the test carries them out, as the event loop
// does later.
class HeldWindows : public test::FakeWindows {
 public:
  std::function<void()> during_build;
  bool hold_closes = false;

  std::expected<void, std::string> build_window(const WindowOptions& window,
                                                WindowEvents events) override {
    // The hook runs before the fake adds the window, so a press made in it finds the opening under
    // way and this opening's window not yet there.
    if (during_build) during_build();
    return FakeWindows::build_window(window, std::move(events));
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    if (!hold_closes) return FakeWindows::close_window(label);
    // Answers success at once while the window stays. The label is copied into a string because
    // the view may not outlive the call.
    held_.emplace_back(label);
    return {};
  }
  void carry_out_closes() {
    // The list is emptied before the loop, so a close requested while one is carried out goes into
    // a fresh list and does not disturb the iteration.
    for (const std::string& label : std::exchange(held_, {})) FakeWindows::close_window(label);
  }

 private:
  std::vector<std::string> held_;
};

class HeldApp : public test::FakeAppHandle {
 public:
  HeldWindows window_host;
  WindowHost* windows() override { return &window_host; }
};

// A capture that lets the test act while it runs.
struct HookedCapture : FakeScreenCapture {
  std::function<void()> during_capture;
  std::expected<RgbaImage, std::string> capture_whole_monitor(const MonitorInfo& m) override {
    // Runs with the monitor already chosen and its picture not yet taken.
    if (during_capture) during_capture();
    return FakeScreenCapture::capture_whole_monitor(m);
  }
};

// Presses during an opening start no second one: they only decide whether its
// window stays. The flag always ends as the windows are.
TEST_F(OverlayOpening, PressesDuringAnOpeningDecideWhetherItsWindowStays) {
  struct Case {
    const char* name;
    int presses_during_capture, presses_during_build;
    bool stays;
  };
  // Each press flips the decision, so an even number keeps the window and an odd number drops it.
  // An odd number before the build saves building at all; during the build it is too late for
  // that, and the finished window is closed.
  const Case cases[] = {
      {"none", 0, 0, true},
      {"one before the build: nothing is built", 1, 0, false},
      {"two before the build", 2, 0, true},
      {"one during the build: built, then closed", 0, 1, false},
      {"two during the build", 0, 2, true},
      {"three during the build", 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState fresh;
    HeldApp held;
    HookedCapture capture;
    capture.monitors = screens.monitors;
    PlatformServices services{.screens = &capture, .windows = &lookup};
    const CaptureHost press_host{&fresh, &held, &services, [](auto) {}};
    auto presses = [&](int n) {
      // The hook copies n, which ends with this call, and refers to press_host, which lives until
      // the case is over.
      return [&, n] {
        for (int i = 0; i < n; ++i) on_capture_shortcut(press_host, ShortcutState::kPressed);
      };
    };
    capture.during_capture = presses(c.presses_during_capture);
    held.window_host.during_build = presses(c.presses_during_build);
    StderrCapture err;
    // Called directly and not through the shortcut, so the hooks' presses run on this thread,
    // nested inside the opening.
    open_overlay_window(press_host);
    err.finish();

    const OverlayOpen after = fresh.overlay_open.get().value();
    EXPECT_FALSE(after.opening);
    EXPECT_EQ(after.openings, 1u) << "no press started an opening of its own";
    EXPECT_EQ(after.open, c.stays);
    EXPECT_EQ(held.window_host.has_window("overlay"), c.stays);
    // Only presses before the build can prevent it. With three during the build, built() still
    // counts one window although it was closed afterwards.
    EXPECT_EQ(held.window_host.built().size(), c.presses_during_capture % 2 == 1 ? 0u : 1u);
  }
}

TEST_F(OverlayOpening, AClosedWindowGoingLateLeavesALaterOpeningsFlag) {
  HeldApp held;
  // The pause is where the held closes are carried out, as an event loop would get to them while
  // the opening waits. The first window's going is thus reported in the middle of the second
  // opening.
  const CaptureHost slow_host{&state, &held, &platform,
                              [&](auto) { held.window_host.carry_out_closes(); }};
  StderrCapture err;
  open_overlay_window(slow_host);
  held.window_host.hold_closes = true;
  // With the overlay open, a press asks for its close. The flag falls at once, while the window
  // stays until the held close is carried out.
  on_capture_shortcut(slow_host, ShortcutState::kPressed);
  EXPECT_FALSE(state.overlay_open.get().value().open);
  ASSERT_TRUE(held.window_host.has_window("overlay")) << "its close not yet carried out";

  // The next opening closes the left-over window; it goes during the pause.
  open_overlay_window(slow_host);
  err.finish();
  // The first window's late going must have left the second opening's flag alone.
  EXPECT_TRUE(state.overlay_open.get().value().open);
  EXPECT_TRUE(held.window_host.has_window("overlay"));
  EXPECT_EQ(held.window_host.built().size(), 2u);

  // Its own window's going clears it.
  held.window_host.hold_closes = false;
  held.window_host.close_window("overlay");
  EXPECT_FALSE(state.overlay_open.get().value().open);
}

// Escape is the overlay's from the press that opens it until its window has
// the keyboard: pressed at any moment before, however soon after the press, it
// closes the opening, and the key goes back to the windows; pressed once the
// window has the keyboard, it is the window's own (which asks its page).
TEST_F(OverlayOpening, EscapeBeforeTheWindowHasTheKeyboardClosesTheOpening) {
  enum class When {
    with_the_press,
    during_the_capture,
    during_the_build,
    before_the_focus,
    after_it
  };
  struct Case {
    const char* name;
    When when;
    bool stays;
  };
  const Case cases[] = {
      {"right behind the press", When::with_the_press, false},
      {"during the capture: nothing is built", When::during_the_capture, false},
      {"during the build: built, then closed", When::during_the_build, false},
      {"built, before it took the keyboard", When::before_the_focus, false},
      {"once it took the keyboard: not caught", When::after_it, true},
  };
  class CatchingApp : public test::FakeAppHandle {
   public:
    HeldWindows window_host;
    FakeGlobalShortcuts keys;
    WindowHost* windows() override { return &window_host; }
  };
  // The opening's task has ended, its last word on the key included.
  auto settled = [](AppState& state) {
    TaskPool& pool = default_task_pool();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
      if (!state.overlay_open.get().value().opening && pool.idle_count() == pool.worker_count())
        return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState fresh;
    CatchingApp app;
    HookedCapture capture;
    capture.monitors = screens.monitors;
    PlatformServices services{.screens = &capture, .windows = &lookup, .shortcuts = &app.keys};
    const CaptureHost press_host{&fresh, &app, &services, [](auto) {}};
    // Makes a hook for one moment that does nothing unless the case names that moment. All hooks
    // can then be installed for each case, and at most one presses the key.
    auto escape_when = [&](When when) {
      return [&, when] {
        if (c.when != when) return;
        // A key behind the press reaches anyone only once the press's handler
        // returned (the grab is synchronous); the opening's task may get here
        // before that.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !app.keys.catches("Escape") && std::chrono::steady_clock::now() < until;)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(app.keys.press("Escape")) << "Escape was not caught";
      };
    };
    capture.during_capture = escape_when(When::during_the_capture);
    app.window_host.during_build = escape_when(When::during_the_build);
    StderrCapture err;
    on_capture_shortcut(press_host, ShortcutState::kPressed);
    // Caught before the press's handler returned, so before any later key.
    EXPECT_TRUE(app.keys.catches("Escape"));
    escape_when(When::with_the_press)();
    // From here the task has ended. Where the window was built, it exists without the keyboard,
    // since the fake reports focus only when focus_taken is called.
    ASSERT_TRUE(settled(fresh));
    escape_when(When::before_the_focus)();
    // Once the window has taken the keyboard the key is no longer caught, so the press finds no
    // taker and returns false.
    if (c.when == When::after_it) {
      ASSERT_TRUE(app.window_host.has_window("overlay"));
      app.window_host.focus_taken("overlay");
      EXPECT_FALSE(app.keys.press("Escape"));
    }
    err.finish();

    EXPECT_EQ(app.window_host.has_window("overlay"), c.stays);
    const OverlayOpen after = fresh.overlay_open.get().value();
    EXPECT_EQ(after.open, c.stays);
    EXPECT_FALSE(after.opening);
    EXPECT_FALSE(app.keys.catches("Escape")) << "the key is the windows' again";
    // The next press opens again, and catches the key again.
    if (!c.stays) {
      // The hooks go first, or they would press Escape again in this second opening. The case
      // whose window stays is left out because a press there would close the window instead of
      // opening one.
      capture.during_capture = nullptr;
      app.window_host.during_build = nullptr;
      on_capture_shortcut(press_host, ShortcutState::kPressed);
      EXPECT_TRUE(app.keys.catches("Escape"));
      ASSERT_TRUE(settled(fresh));
      EXPECT_TRUE(app.window_host.has_window("overlay"));
    }
  }
}

// A picture no page asked for (the window painted the screen itself) lends
// its memory to the next opening's capture; one the page had encoded gave
// its memory back when it was encoded.
TEST_F(OverlayOpening, TheLastPictureNeverEncodedServesTheNextCapture) {
  open();
  const auto first = state.cached_screenshot.get().value();
  ASSERT_TRUE(first);
  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  EXPECT_EQ(screens.recycled, 0);

  open();
  EXPECT_EQ(screens.recycled, 1);
  const auto second = state.cached_screenshot.get().value();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  // The test still holds the first shot, but its pixels have gone to the second capture, so there
  // is no picture left to take.
  EXPECT_FALSE(first->take_picture()) << "lent, not kept";

  (void)second->record([](RgbaImage) { return std::optional<CaptureResult>(CaptureResult{}); });
  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  screens.capture_error = "no pixels";
  open();
  EXPECT_EQ(screens.recycled, 1) << "an encoded picture has nothing left to lend";
  EXPECT_FALSE(state.cached_screenshot.get().value());
}

// The windows on the screen are read with the picture and kept as the
// freeze's, for the privacy block to judge a mark by; each opening its own.
TEST_F(OverlayOpening, TheWindowsAreReadBesideThePictureAndKeptWithIt) {
  lookup.executables = {{20, "/usr/bin/keepassxc"}};
  // The stored rectangle holds edges, not a size: (4,6) with 30 by 20 becomes (4,6,34,26). The
  // number 20 at the end ties the window to its executable, whose file name without the directory
  // is listed ahead of the window's own name.
  lookup.stacked = {StackedWindow{4, 6, 30, 20, 20, {"KeePassXC"}}};
  open();
  const auto first = state.frozen_windows.get().value();
  ASSERT_TRUE(first);
  // Read before the opening ended.
  EXPECT_EQ(first->wait(std::chrono::milliseconds(0)),
            (WindowStack{{{4, 6, 34, 26}, {"keepassxc", "KeePassXC"}}}));
  EXPECT_EQ(lookup.stack_reads, 1);

  ASSERT_TRUE(state.overlay_open.set({}));
  app.window_host.close_window("overlay");
  // No windows is a valid answer too: the second opening must store a new, empty stack and not
  // keep the first one.
  lookup.stacked.clear();
  open();
  const auto second = state.frozen_windows.get().value();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->wait(std::chrono::milliseconds(0)), WindowStack{});
  EXPECT_EQ(lookup.stack_reads, 2);
}

TEST_F(OverlayOpening, AnUnusableLockEndsTheOpeningThere) {
  // An exception leaving with() poisons this one lock, and the catch lets the test go on. The
  // opening stores the monitor id, then the origin, then the window info, so it stops with only
  // the id written.
  try {
    (void)state.overlay_screen_origin.with([](ScreenPoint&) -> int { throw 1; });
  } catch (int) {
  }
  const std::string log = open();
  EXPECT_NE(log.find("poisoned lock"), std::string::npos) << log;
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 7u) << "set before the broken lock";
  EXPECT_FALSE(state.cached_window_info.get().value());
  EXPECT_FALSE(state.overlay_open.get().value().open);
  EXPECT_TRUE(app.window_host.built().empty());
}

// A whole number gains ".0", while one that already has a fraction or an exponent stays as it is:
// 1e+21 has no point, and a ".0" after it would not be a number.
TEST(WithFraction, KeepsAFractionalDigit) {
  EXPECT_EQ(with_fraction(12), "12.0");
  EXPECT_EQ(with_fraction(-0.5), "-0.5");
  EXPECT_EQ(with_fraction(1e21), "1e+21");
}

}  // namespace
}  // namespace qv
