/*
 * Runs the capture commands the way a caller reaches them: by name through the command table, with
 * arguments as JSON text. The fixture registers the commands and wires fake screens and windows
 * into the platform services; its call helper looks up the entry, builds a context and runs it.
 * The tests then compare the JSON answers or the error texts, including those given when the
 * context carries no platform.
 */
#include "commands/capture/capture_commands.h"

#include <gtest/gtest.h>

#include "capture/png_decode.h"
#include "lib/app_state.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_window_lookup.h"
#include "platform/services.h"

namespace qv {
namespace {

class CaptureCommandTable : public testing::Test {
 protected:
  CaptureCommandTable() {
    add_capture_commands(table);
    screens.monitors = {{5, 0, 0, 1920, 1080, 1.0f, true}};
    platform.screens = &screens;
    platform.windows = &windows;
  }
  // Passing false for with_platform leaves the context's platform pointer null, which is how the
  // last test reaches the "not available" answers.
  CommandResult call(const std::string& name, const std::string& args_json,
                     bool with_platform = true) {
    const CommandEntry* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    // EXPECT_NE records a failure but does not stop the function, so this return keeps the null
    // entry from being dereferenced.
    if (!entry) return std::unexpected(std::string("not registered"));
    EXPECT_EQ(entry->kind, CommandKind::kAsynchronous) << name;
    CallContext ctx{"overlay", &state, nullptr, {}, with_platform ? &platform : nullptr};
    return entry->run(CallArgs(name, args_json), ctx);
  }

  CommandTable table;
  AppState state;
  FakeScreenCapture screens;
  FakeWindowLookup windows;
  PlatformServices platform;
};

TEST_F(CaptureCommandTable, CaptureScreenReadsAnOptionalCrop) {
  for (const char* args : {"{}", R"({"crop":null})"}) {
    const auto answer = call("capture_screen", args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["width"], 1920) << args;
    EXPECT_EQ((*answer)["height"], 1080) << args;
  }
  // The crop is given for a 960x540 screen while the capture is 1920x1080, so each length doubles.
  // Width 0.2 becomes 0.4 and still yields 1 pixel; height 100.25 becomes 200.5 and yields 201.
  const auto crop = call(
      "capture_screen",
      R"({"crop":{"x":10.25,"y":3,"width":0.2,"height":100.25,"screen_width":960,"screen_height":540}})");
  ASSERT_TRUE(crop.has_value()) << crop.error();
  const test::Decoded png = test::decode_base64_png((*crop)["base64_image"].get<std::string>());
  EXPECT_EQ(std::tie(png.width, png.height), std::make_tuple(1u, 201u));

  const auto bad = call("capture_screen", R"({"crop":{"x":"left"}})");
  ASSERT_FALSE(bad.has_value());
  // Only the start of the message is fixed: it has to name the argument and the command.
  EXPECT_TRUE(bad.error().starts_with("invalid args `crop` for command `capture_screen`"))
      << bad.error();
}

TEST_F(CaptureCommandTable, ArgumentsAreRequiredWhereTheCommandsNeedThem) {
  EXPECT_EQ(call("set_cursor_hidden", R"({"hidden":true})"), JsonValue(nullptr));
  EXPECT_EQ(call("set_cursor_hidden", "{}"),
            std::unexpected(std::string("command set_cursor_hidden missing required key hidden")));
  // The key is present but holds a string, so this fails on the type and not as a missing key.
  EXPECT_FALSE(call("set_cursor_hidden", R"({"hidden":"yes"})").has_value());
  EXPECT_EQ(call("get_window_at_point", R"({"x":1})"),
            std::unexpected(std::string("command get_window_at_point missing required key y")));
}

TEST_F(CaptureCommandTable, WindowAndCacheCommandsAnswerTheirRecords) {
  // The window's 12 is the key under which its executable is filed on the next line; the answered
  // app_name matches the last part of that path.
  windows.window = PointWindow{"Inbox", 12};
  windows.executables[12] = "/usr/lib/thunderbird/thunderbird";
  EXPECT_EQ(call("get_window_at_point", R"({"x":100.5,"y":-100.5})")->dump(),
            R"({"app_name":"thunderbird","title":"Inbox"})");
  // Halves round away from zero on both sides: 100.5 becomes 101 and -100.5 becomes -101.
  EXPECT_EQ(std::make_pair(windows.last_x, windows.last_y), std::make_pair(101, -101));
  EXPECT_EQ(call("get_active_window_info", "{}"),
            std::unexpected(std::string("Failed to get active window: ()")));
  // An empty screenshot cache is a normal answer, JSON null, and not an error.
  EXPECT_EQ(call("get_cached_screenshot", "{}"), JsonValue(nullptr));
  ASSERT_TRUE(state.cached_window_info.set(WindowInfo{"Unknown", "Unknown"}));
  EXPECT_EQ(call("get_cached_window_info", "{}")->dump(),
            R"({"app_name":"Unknown","title":"Unknown"})");
}

TEST_F(CaptureCommandTable, WithoutPlatformServicesTheCommandsAnswerInsteadOfCrashing) {
  EXPECT_EQ(call("capture_screen", "{}", false),
            std::unexpected(std::string("Screen capture is not available")));
  EXPECT_EQ(call("get_window_at_point", R"({"x":1,"y":2})", false),
            std::unexpected(std::string("Window lookup is not available")));
  EXPECT_EQ(call("get_active_window_info", "{}", false),
            std::unexpected(std::string("Window lookup is not available")));
}

}  // namespace
}  // namespace qv
