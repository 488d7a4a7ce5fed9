/*
 * Runs the capture commands against a fake screen service and fake windows, from a crop in
 * viewport units to the JSON answer. crop_to_monitor_area scales a crop to monitor pixels and
 * clip_area fits it to the monitor; capture_screen does both for the monitor stored in AppState,
 * and the tests decode its PNG to compare pixels. Further tests cover the application names kept
 * with a marked area, the cached screenshot and window info, and the error texts. Poisoned guards
 * stand for a task that failed while it held the state.
 */
#include "commands/capture/screen_capture_commands.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "capture/png_decode.h"
#include "lib/app_state.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_window_lookup.h"

namespace qv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

const MonitorInfo kWide{11, 0, 0, 2560, 1440, 1.0f, true};
// Covers x 2560 to 4480 and y -200 to 880 on the desktop. An origin other than (0, 0) shows up any
// mix of desktop and monitor coordinates.
const MonitorInfo kSide{22, 2560, -200, 1920, 1080, 1.0f, false};
using Names = std::vector<std::string>;

// Throws while with() holds the guard. Commands that use the guard afterwards must answer
// kLockFailureText. The exception is caught here so that the test can go on.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    (void)guarded.with([](T&) -> int { throw std::runtime_error("task failed"); });
  } catch (const std::runtime_error&) {
  }
}

TEST(CropToMonitorArea, RoundsEachValueAndSaturates) {
  struct Case {
    const char* what;
    CropParams crop;
    MonitorArea area;
  };
  // A crop is x, y, width, height, then the viewport's width and height. The ratio is taken for
  // each axis, here 2560 / 1280 = 2 and 1440 / 720 = 2, so 10.25 becomes 20.5 and rounds to 21,
  // while a width of 0.2 becomes 0.4, rounds to 0 and is raised to 1.
  const Case cases[] = {
      {"ratio 2: halves round away from zero, a size of 0 becomes 1",
       {10.25, 3, 0.2, 100.25, 1280, 720},
       {21, 6, 1, 201}},
      {"negative position rounds away from zero",
       {-1.25, -0.25, 10, 10, 1280, 720},
       {-3, -1, 20, 20}},
      {"viewport of width 0: infinity saturates", {5, 5, 5, 5, 0, 720}, {kMaxI32, 10, kMaxU32, 10}},
      {"0 times infinity is NaN, which gives 0 (and 1 for a size)",
       {0, 0, 0, 0, 0, 0},
       {0, 0, 1, 1}},
      {"negative size gives 0, raised to 1", {1, 1, -50, -0.4, 1280, 720}, {2, 2, 1, 1}},
      {"past the 32-bit range",
       {-3e9, 3e9, 3e9, 1e300, 1280, 720},
       {std::numeric_limits<int32_t>::min(), kMaxI32, kMaxU32, kMaxU32}},
      {"NaN crop values", {kNaN, kNaN, kNaN, kNaN, 1280, 720}, {0, 0, 1, 1}},
  };
  // Only scaling, rounding and saturation happen at this step, so a result may lie far outside the
  // monitor; clip_area deals with that.
  for (const Case& c : cases) EXPECT_EQ(crop_to_monitor_area(kWide, c.crop), c.area) << c.what;
}

TEST(ClipArea, MovesAreasInsideTheMonitorAndCutsAtItsEdges) {
  struct Case {
    const char* what;
    int32_t x, y;
    uint32_t w, h;
    // None means the area must be refused.
    std::optional<AreaOnMonitor> area;
  };
  // Positions count from the monitor's own corner, not the desktop's: x 10 stays 10 although kSide
  // starts at 2560. A negative position moves to 0 and keeps its size (-3 with width 21 stays 21
  // wide, not 18), while the far edges cut: 1900 + 100 passes 1920, which leaves 20. An x of 1920
  // is already outside, as the last column is 1919.
  const Case cases[] = {
      {"inside", 10, 20, 30, 40, AreaOnMonitor{10, 20, 30, 40}},
      {"left of the monitor: moved to the edge, size kept", -3, 5, 21, 1,
       AreaOnMonitor{0, 5, 21, 1}},
      {"past the right edge: cut", 1900, 1000, 100, 200, AreaOnMonitor{1900, 1000, 20, 80}},
      {"wholly right of the monitor", 1920, 0, 10, 10, std::nullopt},
      {"wholly below the monitor", 0, 5000, 10, 10, std::nullopt},
      {"extreme values do not overflow", kMaxI32, kMaxI32, kMaxU32, kMaxU32, std::nullopt},
      {"far left with the largest size", std::numeric_limits<int32_t>::min(), 0, kMaxU32, 1,
       AreaOnMonitor{0, 0, 1920, 1}},
  };
  for (const Case& c : cases) {
    auto area = clip_area(kSide, c.x, c.y, c.w, c.h);
    if (c.area) {
      ASSERT_TRUE(area.has_value()) << c.what << ": " << area.error();
      EXPECT_EQ(*area, *c.area) << c.what;
    } else {
      EXPECT_EQ(area, std::unexpected(std::string("Area size is invalid"))) << c.what;
    }
  }
}

class CaptureScreenTest : public testing::Test {
 protected:
  // kSide comes first so that the fallback to the first monitor can be told from a choice of the
  // one at the origin.
  CaptureScreenTest() { screens.monitors = {kSide, kWide}; }
  CommandResult capture(std::optional<CropParams> crop) {
    // No window lookup is passed, so these captures work without one.
    return capture_screen(state, CaptureTools{screens, encoders}, crop);
  }
  // Checks that the answer is a PNG of exactly the painter's pixels for the area.
  void expect_picture(const CommandResult& answer, const MonitorInfo& monitor, AreaOnMonitor area) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["width"], area.width);
    EXPECT_EQ((*answer)["height"], area.height);
    const std::string text = (*answer)["base64_image"];
    const test::Decoded png = test::decode_base64_png(text);
    EXPECT_EQ(png.width, area.width);
    EXPECT_EQ(png.height, area.height);
    EXPECT_TRUE(png.pixels == screens.expected_picture(monitor, area).pixels);
  }

  // GoogleTest builds a new fixture for each test, so a stored monitor or a poisoned guard never
  // reaches the next one.
  AppState state;
  FakeScreenCapture screens;
  PngEncoderPool encoders;
};

TEST_F(CaptureScreenTest, WithoutCropCapturesTheWholeOverlayMonitor) {
  // Added last and left of the origin, so neither the first monitor nor a desktop position would
  // give the expected picture. The area still starts at (0, 0).
  screens.monitors.push_back({33, -1920, 0, 1920, 1080, 1.0f, false});
  ASSERT_TRUE(state.overlay_monitor_id.set(33));
  const auto answer = capture(std::nullopt);
  expect_picture(answer, screens.monitors.back(), {0, 0, 1920, 1080});
  // Position 1 is right after the opening brace, so base64_image must be the first key.
  EXPECT_EQ(answer->dump().find("\"base64_image\""), 1u) << "keys in record order";
  EXPECT_EQ(screens.recycled, 1) << "the picture's memory goes back for the next capture";
}

TEST_F(CaptureScreenTest, BeforeAnyOverlayTheFirstMonitorIsUsed) {
  expect_picture(capture(std::nullopt), kSide, {0, 0, 1920, 1080});
  EXPECT_EQ(state.overlay_monitor_id.get().value(), std::nullopt) << "the choice is not stored";

  screens.monitors.clear();
  // With no id stored and no monitor to fall back on, the text names id 0.
  EXPECT_EQ(capture(std::nullopt), std::unexpected(std::string("Screen 0 not found")));
  // The list is still empty here, so the service's error must win over "not found".
  screens.enumerate_error = "no randr";
  EXPECT_EQ(capture(std::nullopt), std::unexpected(std::string("Failed to get screens: no randr")));
}

TEST_F(CaptureScreenTest, CropIsMappedByTheViewportRatioAndClipped) {
  ASSERT_TRUE(state.overlay_monitor_id.set(kWide.id));
  expect_picture(capture(CropParams{10.25, 3, 0.2, 100.25, 1280, 720}), kWide, {21, 6, 1, 201});
  // x -1.25 at ratio 2 is -3: the area starts at the left edge, its width kept.
  expect_picture(capture(CropParams{-1.25, 0, 10, 5, 1280, 720}), kWide, {0, 0, 20, 10});
  // Past the right edge: a narrower picture, and the answer gives its real width.
  expect_picture(capture(CropParams{1200, 700, 200, 100, 1280, 720}), kWide, {2400, 1400, 160, 40});
}

// The windows read when the overlay froze the screen decide, not those on it
// when the mark is captured.
TEST_F(CaptureScreenTest, AnAreaKeepsWithItsImageTheApplicationsThatShowInItWhenFrozen) {
  FakeWindowLookup windows;
  windows.executables = {{20, "/usr/bin/keepassxc"}, {30, "/usr/bin/xterm"}};
  // On the screen now: the vault over the whole of kSide, at (2560, -200).
  windows.stacked = {StackedWindow{2560, -200, 1920, 1080, 20, {"keepassxc", "KeePassXC"}}};
  // The executable's name comes first, then the two names the window itself carries. Repeats are
  // kept.
  const Names vault = {"keepassxc", "keepassxc", "KeePassXC"};
  const Names editor = {"xterm", "xterm", "XTerm"};
  ASSERT_TRUE(state.overlay_monitor_id.set(kSide.id));
  // Finds the names by the answer's own image text. The outer value() opens the guard's result;
  // inside it, nullopt means that nothing was kept for this image, which differs from an empty
  // list.
  auto names_for = [&](const CommandResult& answer) {
    const std::string image = (*answer)["base64_image"];
    return state.areas_beneath.with(
        [&](AreasBeneath& areas) { return areas.app_names_for(image_key(image)); });
  };
  auto capture_area = [&](const CropParams& crop) {
    const auto area = capture_screen(state, CaptureTools{screens, encoders, &windows}, crop);
    EXPECT_TRUE(area.has_value()) << area.error();
    return area;
  };

  // When frozen: an editor over the monitor's left, the vault beside it.
  auto frozen = std::make_shared<FrozenWindows>();
  // The state shares this object, so a stack settled after set() is still seen by the capture.
  ASSERT_TRUE(state.frozen_windows.set(frozen));
  // Rectangles are left, top, right, bottom on the desktop, topmost window first. The editor hides
  // the vault up to x 3160, so the vault shows only from there on.
  frozen->settle(WindowStack{{{2560, -200, 3160, 880}, editor}, {{3000, -200, 4480, 880}, vault}});
  // The page's 960 x 540 over the 1920 x 1080 monitor: pixels 2760..3162 by
  // -100..100, whose last two columns show the vault.
  const auto spanning = capture_area(CropParams{100, 50, 201, 100, 960, 540});
  EXPECT_EQ(names_for(spanning).value(),
            (Names{"xterm", "xterm", "XTerm", "keepassxc", "keepassxc", "KeePassXC"}));
  // One unit further left gives pixels 2758 to 3160. The right edge is exclusive, so the area
  // stops just where the vault begins to show.
  const auto on_editor = capture_area(CropParams{99, 50, 201, 100, 960, 540});
  EXPECT_EQ(names_for(on_editor).value(), editor);
  // The vault covers the whole monitor now, so reading the present screen would also have given
  // the wrong names above.
  EXPECT_EQ(windows.stack_reads, 0) << "the screen as it is now was read";

  // Without windows read at a freeze, those on the screen now stand in.
  ASSERT_TRUE(state.frozen_windows.set(nullptr));
  const auto unfrozen = capture_area(CropParams{10, 10, 20, 20, 960, 540});
  EXPECT_EQ(names_for(unfrozen).value(), vault);
  EXPECT_EQ(windows.stack_reads, 1);

  // The whole monitor is no mark; nothing is kept for it.
  const auto whole = capture_screen(state, CaptureTools{screens, encoders, &windows}, std::nullopt);
  ASSERT_TRUE(whole.has_value());
  // The picture is answered as usual, but its key has no entry.
  EXPECT_EQ(names_for(whole).value(), std::nullopt);
}

TEST_F(CaptureScreenTest, AreasWithNothingOnTheMonitorFail) {
  ASSERT_TRUE(state.overlay_monitor_id.set(kWide.id));
  const auto invalid = std::unexpected(std::string("Failed to capture area: Area size is invalid"));
  // x 1300 becomes 2600, past 2560; y 800 becomes 1600, past 1440; a viewport width of 0 makes the
  // ratio infinite, and x saturates far to the right.
  EXPECT_EQ(capture(CropParams{1300, 10, 50, 50, 1280, 720}), invalid);
  EXPECT_EQ(capture(CropParams{10, 800, 50, 50, 1280, 720}), invalid);
  EXPECT_EQ(capture(CropParams{10, 10, 50, 50, 0, 720}), invalid);
}

TEST_F(CaptureScreenTest, VanishedMonitorAndServiceErrorsKeepTheirTexts) {
  // Once an id is stored there is no fallback to the first monitor, with or without a crop.
  ASSERT_TRUE(state.overlay_monitor_id.set(77));
  const auto gone = std::unexpected(std::string("Screen 77 not found"));
  EXPECT_EQ(capture(std::nullopt), gone);
  EXPECT_EQ(capture(CropParams{0, 0, 10, 10, 100, 100}), gone);

  ASSERT_TRUE(state.overlay_monitor_id.set(kWide.id));
  // The service's text is kept behind a prefix that tells a whole capture from a crop.
  screens.capture_error = "Get RGBA data failed";
  EXPECT_EQ(capture(std::nullopt),
            std::unexpected(std::string("Failed to capture screen: Get RGBA data failed")));
  EXPECT_EQ(capture(CropParams{0, 0, 10, 10, 100, 100}),
            std::unexpected(std::string("Failed to capture area: Get RGBA data failed")));
  // A failed capture must leave the stored choice as it was.
  EXPECT_EQ(state.overlay_monitor_id.get().value(), kWide.id);
}

TEST_F(CaptureScreenTest, PoisonedMonitorLockAnswersTheLockText) {
  poison(state.overlay_monitor_id);
  EXPECT_EQ(capture(std::nullopt), std::unexpected(std::string(kLockFailureText)));
  // The guard is read before the service is asked, so a lock failure costs no enumeration.
  EXPECT_EQ(screens.enumerations, 0);
}

TEST(CaptureMonitor, EncodingFailureIsReportedWithItsText) {
  // A service that hands back a picture whose pixels do not fit its size.
  struct BrokenScreens : FakeScreenCapture {
    std::expected<RgbaImage, std::string> capture_whole_monitor(const MonitorInfo&) override {
      // 4 x 4 pixels need 64 bytes; with 3 the capture succeeds and the encoder is the step that
      // refuses.
      return RgbaImage{4, 4, std::vector<uint8_t>(3)};
    }
  } screens;
  screens.monitors = {kWide};
  PngEncoderPool encoders;
  const auto result = capture_monitor(CaptureTools{screens, encoders}, kWide.id);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to encode image: ")) << result.error();
}

TEST(CachedValues, AnswerNullThenTheSameStoredValueEveryTime) {
  AppState state;
  EXPECT_EQ(get_cached_screenshot(state, nullptr), JsonValue(nullptr));
  EXPECT_EQ(get_cached_window_info(state), JsonValue(nullptr));

  // Made from a finished CaptureResult, so its text is ready and the null encoder pool is not
  // needed.
  ASSERT_TRUE(state.cached_screenshot.set(
      std::make_shared<CachedCapture>(CaptureResult{"iVBORw0KGgo=", 3, 2})));
  ASSERT_TRUE(state.cached_window_info.set(WindowInfo{"Firefox", ""}));
  // Two rounds show that reading does not use up the stored value.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(get_cached_screenshot(state, nullptr)->dump(),
              R"({"base64_image":"iVBORw0KGgo=","width":3,"height":2})");
    EXPECT_EQ(get_cached_window_info(state)->dump(), R"({"app_name":"Firefox","title":""})");
  }

  poison(state.cached_screenshot);
  poison(state.cached_window_info);
  const auto lock_failure = std::unexpected(std::string(kLockFailureText));
  EXPECT_EQ(get_cached_screenshot(state, nullptr), lock_failure);
  EXPECT_EQ(get_cached_window_info(state), lock_failure);
}

// The overlay caches the picture itself; its PNG text is made by the first
// request, and every request, also concurrent ones, answers that same record.
TEST(CachedValues, APictureIsEncodedOnceWhenFirstAskedFor) {
  FakeScreenCapture screens;
  screens.monitors = {kSide};
  RgbaImage picture = *screens.capture_whole_monitor(kSide);
  // Copied before the picture is moved into the cache below; afterwards picture no longer holds
  // the pixels.
  const std::vector<uint8_t> pixels = picture.pixels;
  AppState state;
  ASSERT_TRUE(state.cached_screenshot.set(std::make_shared<CachedCapture>(std::move(picture))));
  PngEncoderPool encoders;

  std::vector<std::string> answers(4);
  {
    // The inner scope joins the threads before the answers are read. The vector of answers has its
    // full size beforehand, so each thread writes to its own string and no reference moves.
    std::vector<std::jthread> askers;
    for (auto& answer : answers)
      askers.emplace_back(
          [&] { answer = get_cached_screenshot(state, &encoders, &screens)->dump(); });
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(screens.recycled, 1) << "the picture's memory goes back once, after encoding";

  // A request after the first four must still answer the same record, with the picture's memory
  // already handed back.
  const JsonValue record = *get_cached_screenshot(state, &encoders, &screens);
  EXPECT_EQ(record.dump(), answers[0]);
  EXPECT_EQ(record["width"], 1920);
  EXPECT_EQ(record["height"], 1080);
  const auto decoded = test::decode_base64_png(record["base64_image"].get<std::string>());
  EXPECT_EQ(decoded.pixels, pixels);
}

TEST(SetCursorHidden, AnswersNullEitherWay) {
  EXPECT_EQ(set_cursor_hidden(true), JsonValue(nullptr));
  EXPECT_EQ(set_cursor_hidden(false), JsonValue(nullptr));
}

}  // namespace
}  // namespace qv
