#include "commands/capture/overlay_window.h"

#include <gtest/gtest.h>

#include <chrono>

#include "capture/overlay_fakes.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_window_lookup.h"
#include "platform/services.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::StderrCapture;

MonitorInfo monitor(uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary = false,
                    float scale = 1.0f) {
  return MonitorInfo{id, x, y, w, h, scale, primary};
}

class OverlayOpening : public ::testing::Test {
 protected:
  OverlayOpening() {
    screens.monitors = {monitor(7, 0, 0, 64, 48, true)};
    screens.cursor = {10, 10};
    lookup.foreground = ForegroundWindow{"Editor", "Report.txt", 0, 0, 64, 48, "/usr/bin/ed", 1, 2};
  }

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
  PlatformServices platform{&screens, &lookup, {}};
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(OverlayOpening, StoresWhatThePageNeedsThenBuildsTheHiddenOverlayOverTheMonitor) {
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
  EXPECT_TRUE(state.overlay_open.get().value());
  EXPECT_TRUE(pauses.empty()) << "no left-over window, no pause";

  ASSERT_EQ(app.window_host.built().size(), 1u);
  const WindowSpec spec = app.window_host.built()[0];
  EXPECT_EQ(spec.label, "overlay");
  // The window shows the frozen screen under the page's veil; the page is told
  // so, and is handed the capture from the pointer's row on.
  EXPECT_EQ(spec.page, "overlay.html?backdrop");
  EXPECT_EQ(spec.frozen_screen_veil, 0.35);
  ASSERT_TRUE(spec.frozen_screen_pixels);
  EXPECT_EQ(spec.frozen_screen_pixels, (*state.cached_screenshot.get())->picture());
  EXPECT_EQ(spec.frozen_screen_first_row, 5);
  EXPECT_TRUE(spec.bypass_window_manager);
  EXPECT_EQ(spec.title, "Quorvane Overlay");
  EXPECT_EQ((std::vector<std::optional<int>>{spec.x, spec.y, spec.width, spec.height}),
            (std::vector<std::optional<int>>{-64, 0, 32, 24}));
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.focused);
  EXPECT_TRUE(spec.skip_taskbar);
}

TEST_F(OverlayOpening, WhileOpenDoesNothingAtAll) {
  ASSERT_TRUE(state.overlay_open.set(true));
  EXPECT_EQ(open(), "");
  EXPECT_FALSE(state.overlay_monitor_id.get().value());
  EXPECT_FALSE(state.cached_window_info.get().value());
  EXPECT_TRUE(app.window_host.requests().empty());
  EXPECT_EQ(screens.enumerations, 0);
}

TEST_F(OverlayOpening, ClosesALeftOverWindowAndPausesBeforeChoosing) {
  app.window_host.add("overlay");
  open();
  EXPECT_EQ(app.window_host.requests(),
            (std::vector<std::string>{"close overlay", "build overlay"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)}));
  EXPECT_TRUE(state.overlay_open.get().value());
}

TEST_F(OverlayOpening, ChoosesTheFirstRectangleHoldingTheScaledCursor) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    CursorPosition cursor;
    uint32_t chosen;
    const char* lines_d;  // every line D, in order
  };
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
    AppState fresh;
    test::OverlayApp fresh_app;
    screens.monitors = c.monitors;
    screens.cursor = c.cursor;
    StderrCapture err;
    open_overlay_window(CaptureHost{&fresh, &fresh_app, &platform, [](auto) {}});
    const std::string log = err.finish();
    EXPECT_EQ(fresh.overlay_monitor_id.get().value(), c.chosen);
    std::string lines_d;
    for (size_t at = log.find("logical_cursor"); at != std::string::npos;
         at = log.find("logical_cursor", at + 1)) {
      const size_t start = log.rfind('\n', at) + 1;
      lines_d += log.substr(start, log.find('\n', at) + 1 - start);
    }
    EXPECT_EQ(lines_d, c.lines_d);
  }
}

TEST_F(OverlayOpening, PrintsScalesInTheirShortestForms) {
  screens.monitors = {monitor(1, 0, 0, 64, 48, false, 1.25f),
                      monitor(2, 64, 0, 64, 48, true, 1.1f)};
  const std::string log = open();
  EXPECT_NE(log.find("id=1 primary=false x=0 y=0 w=64 h=48 scale=1.25\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("id=2 primary=true x=64 y=0 w=64 h=48 scale=1.1\n"), std::string::npos) << log;
  // The primary's f32 factor widened to f64.
  EXPECT_NE(log.find("[Quorvane] primary_scale=1.100000023841858\n"), std::string::npos) << log;
  EXPECT_NE(log.find("logical_cursor=(9.1,9.1)"), std::string::npos) << log;

  screens.monitors = {monitor(1, 0, 0, 64, 48, false, 3.0f)};
  ASSERT_TRUE(state.overlay_open.set(false));
  EXPECT_NE(open().find("[Quorvane] primary_scale=1\n"), std::string::npos)
      << "no primary monitor counts as scale 1";
}

TEST_F(OverlayOpening, WithoutACursorTakesTheFirstMonitor) {
  struct NoCursor : FakeScreenCapture {
    std::expected<CursorPosition, std::string> cursor_position() override {
      return std::unexpected(std::string("no pointer"));
    }
  } no_cursor;
  no_cursor.monitors = {monitor(4, 0, 0, 64, 48), monitor(5, 64, 0, 64, 48, true)};
  platform.screens = &no_cursor;
  const std::string log = open();
  EXPECT_EQ(log.substr(0, log.find('\n')), "[Quorvane] cursor_position = none");
  EXPECT_EQ(log.find("logical_cursor"), std::string::npos);
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 4u);
}

TEST_F(OverlayOpening, WithoutMonitorsSaysSoAndStoresNothing) {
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
    EXPECT_FALSE(fresh.overlay_open.get().value());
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
    ASSERT_TRUE(state.overlay_open.set(false));
    app.window_host.close_window("overlay");
    lookup.foreground = ForegroundWindow{"App", "Title", 5000, c.y, 10, c.height, "", 1, 2};
    open();
    EXPECT_EQ(state.overlay_fullscreen_space.get().value(), c.fullscreen) << c.y << " " << c.height;
  }
}

TEST_F(OverlayOpening, FailuresOnTheWayLeaveWhatTheyMust) {
  // Foreground lookup fails: "Unknown" twice, not full screen.
  lookup.foreground.reset();
  ASSERT_TRUE(state.overlay_fullscreen_space.set(true));
  open();
  EXPECT_EQ(state.cached_window_info.get().value(), (WindowInfo{"Unknown", "Unknown"}));
  EXPECT_FALSE(state.overlay_fullscreen_space.get().value());

  // Capture fails: nothing cached, still opened.
  ASSERT_TRUE(state.overlay_open.set(false));
  app.window_host.close_window("overlay");
  screens.capture_error = "no pixels";
  open();
  EXPECT_FALSE(state.cached_screenshot.get().value());
  EXPECT_TRUE(state.overlay_open.get().value());
  // The window shows the screen as it copies it itself: never a clear window
  // over a desktop that may show black through it.
  EXPECT_EQ(app.window_host.built().back().page, "overlay.html?backdrop");
  EXPECT_EQ(app.window_host.built().back().frozen_screen_veil, 0.35);
  EXPECT_FALSE(app.window_host.built().back().frozen_screen_pixels);

  // Build fails: line F, flag false, this attempt's values kept.
  ASSERT_TRUE(state.overlay_open.set(false));
  app.window_host.close_window("overlay");
  screens.capture_error.reset();
  screens.monitors = {monitor(9, 10, 20, 64, 48, true)};
  screens.cursor = {11, 21};
  app.window_host.build_error = "no display";
  const std::string log = open();
  EXPECT_NE(log.find("Failed to open overlay: no display\n"), std::string::npos) << log;
  EXPECT_FALSE(state.overlay_open.get().value());
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 9u);
  EXPECT_EQ(state.overlay_screen_origin.get().value(), (ScreenPoint{10, 20}));
  EXPECT_TRUE(state.cached_screenshot.get().value());
}

TEST_F(OverlayOpening, AWindowUnableToCopyTheScreenShowsTheCaptureOrNothing) {
  app.window_host.frozen_screen_error = "cannot copy the screen beneath the window";
  // Captured: the page shows the capture itself over a plain window.
  std::string log = open();
  EXPECT_TRUE(state.overlay_open.get().value());
  ASSERT_EQ(app.window_host.built().size(), 1u);
  EXPECT_EQ(app.window_host.built()[0].page, "overlay.html");
  EXPECT_FALSE(app.window_host.built()[0].frozen_screen_veil);
  EXPECT_EQ(log.find("Failed to open overlay"), std::string::npos) << log;

  // Neither captured nor copied: nothing opens, and the log says why.
  ASSERT_TRUE(state.overlay_open.set(false));
  app.window_host.close_window("overlay");
  screens.capture_error = "no pixels";
  log = open();
  EXPECT_NE(log.find("Failed to open overlay: cannot copy the screen beneath the window\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(state.overlay_open.get().value());
  EXPECT_EQ(app.window_host.built().size(), 1u);
  EXPECT_FALSE(app.window_host.has_window("overlay"));
}

TEST_F(OverlayOpening, TheFlagFollowsTheWindowHoweverItGoes) {
  open();
  ASSERT_TRUE(state.overlay_open.get().value());
  app.window_host.close_window("overlay");  // e.g. the window manager's close
  EXPECT_FALSE(state.overlay_open.get().value());
  open();
  EXPECT_TRUE(state.overlay_open.get().value());
}

TEST_F(OverlayOpening, AnUnusableLockEndsTheOpeningThere) {
  try {
    (void)state.overlay_screen_origin.with([](ScreenPoint&) -> int { throw 1; });
  } catch (int) {
  }
  const std::string log = open();
  EXPECT_NE(log.find("poisoned lock"), std::string::npos) << log;
  EXPECT_EQ(state.overlay_monitor_id.get().value(), 7u) << "set before the broken lock";
  EXPECT_FALSE(state.cached_window_info.get().value());
  EXPECT_FALSE(state.overlay_open.get().value());
  EXPECT_TRUE(app.window_host.built().empty());
}

TEST(WithFraction, KeepsAFractionalDigit) {
  EXPECT_EQ(with_fraction(12), "12.0");
  EXPECT_EQ(with_fraction(-0.5), "-0.5");
  EXPECT_EQ(with_fraction(1e21), "1e+21");
}

}  // namespace
}  // namespace qv
