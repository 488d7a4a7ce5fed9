// One whole analysis in the real program under Xvfb and openbox: the capture
// shortcut, debug mode switched on with "d", a loop dragged with the mouse, the
// debug answer on the card, and one history entry whose image is the crop; on a
// plain desktop and on one scaled 2x (GDK_SCALE), where the page marks in units
// of two pixels and the crop keeps the screen's full resolution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Point {
  int x, y;
};

// A closed loop around (240, 400) spanning 140..340 by 300..500, where the card
// fits beside it also on a desktop scaled 2x.
const std::vector<Point> kLoop = {{140, 400}, {140, 350}, {160, 310}, {190, 300}, {240, 300},
                                  {290, 300}, {320, 310}, {340, 350}, {340, 400}, {340, 450},
                                  {320, 490}, {290, 500}, {240, 500}, {190, 500}, {160, 490},
                                  {140, 450}, {140, 410}};

// The circle mode's crop is the bounding box of the stroke's points.
struct Box {
  int x, y, width, height;
};
Box bounds(const std::vector<Point>& points) {
  int min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return {min_x, min_y, max_x - min_x, max_y - min_y};
}

// Width and height from a PNG's IHDR chunk.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || std::string_view(png).substr(0, 8) != kSignature ||
      png.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(png[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

class OverlayAnalysis : public ::testing::TestWithParam<int> {
 protected:
  int scale() const { return GetParam(); }

  void SetUp() override {
    stderr_file_ = desktop_.home() / "quorvane.stderr";
    inspector_port_ = test::free_tcp_port();
    // The build that WebDriver may drive: the same program with automation allowed.
    test::Process::Options o;
    o.argv = {QV_AUTOMATION_PROGRAM};
    o.env = desktop_.env();
    o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    o.env["GDK_SCALE"] = std::to_string(scale());
    o.stderr_file = stderr_file_;
    o.stdout_file = desktop_.home() / "quorvane.stdout";
    program_.emplace(o);
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      desktop_.screenshot(name);
      std::error_code ec;
      std::filesystem::copy_file(stderr_file_, desktop_.artifacts_folder() / (name + ".stderr"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    driver_.reset();
    program_.reset();
  }

  std::string log() { return test::read_text(stderr_file_); }

  void xdotool(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop_.env();
    test::Process p(o);
    ASSERT_EQ(p.wait(20s), 0) << "xdotool failed";
  }

  std::optional<Window> overlay() { return x_.top_level_titled("Quorvane Overlay"); }

  // Points the WebDriver session at the overlay page; false when it has none.
  bool drive_overlay() {
    for (const auto& handle : driver_->window_handles()) {
      driver_->switch_to_window(handle);
      if (driver_->execute("return document.title;") == "Quorvane Overlay") return true;
    }
    return false;
  }

  std::vector<json> history() {
    const auto file = desktop_.data_folder() / "history.json";
    if (!std::filesystem::exists(file)) return {};
    const json list = json::parse(test::read_text(file), nullptr, false);
    if (!list.is_array()) return {};
    return std::vector<json>(list.begin(), list.end());
  }

  test::Desktop desktop_{test::Desktop::Options{1280, 800, true}};
  test::XClient x_{desktop_.display()};
  std::filesystem::path stderr_file_;
  int inspector_port_ = 0;
  std::optional<test::Process> program_;
  std::unique_ptr<test::WebDriver> driver_;
};

TEST_P(OverlayAnalysis, ALoopMarkedInDebugModeIsAnsweredOnTheCardAndRecordedWithItsCrop) {
  ASSERT_TRUE(test::wait_for(30s, [&] { return !x_.windows_of(program_->pid()).empty(); }))
      << log();
  driver_ = std::make_unique<test::WebDriver>(desktop_.env(), inspector_port_,
                                              desktop_.home() / "webdriver.log");

  xdotool({"mousemove", "640", "400"});
  xdotool({"key", "alt+shift+s"});
  ASSERT_TRUE(test::wait_for(20s, [&] { return overlay().has_value(); })) << log();
  const Window w = *overlay();
  // Exactly the monitor, whatever the scale.
  EXPECT_EQ(x_.size(w), (std::pair<int, int>{1280, 800}));
  EXPECT_EQ(x_.origin(w), (std::pair<int, int>{0, 0}));
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_.input_focus() == w; }))
      << "the overlay takes the focus";
  ASSERT_TRUE(test::wait_for(10s, [&] { return drive_overlay(); })) << "no overlay page to drive";

  // Shown means idle: the page asks to be shown only once it waits for a mark.
  xdotool({"key", "d"});
  ASSERT_TRUE(test::wait_for(5s, [&] {
    return driver_->invoke("get_debug_mode") == json{{"ok", true}};
  })) << "\"d\" did not switch debug mode on";

  // One press, a move per point, one release. A busy page keeps only the newest
  // of the moves it has not yet handled, so each waits until the page saw it.
  driver_->execute(
      "window.seen = [];"
      "for (const type of ['mousedown', 'mousemove', 'mouseup'])"
      "  window.addEventListener(type, (e) => seen.push(`${type}:${e.clientX},${e.clientY}`),"
      "                          true);");
  auto step = [&](std::vector<std::string> args, const std::string& event) {
    xdotool(args);
    EXPECT_TRUE(test::wait_for(10s,
                               [&] {
                                 return driver_->execute("return seen.includes(arguments[0]);",
                                                         json::array({event})) == true;
                               }))
        << "the page did not see " << event;
  };
  // The page sees the pointer in its own units.
  auto at = [&](const Point& p) {
    return std::to_string(p.x / scale()) + "," + std::to_string(p.y / scale());
  };
  step({"mousemove", std::to_string(kLoop[0].x), std::to_string(kLoop[0].y)},
       "mousemove:" + at(kLoop[0]));
  step({"mousedown", "1"}, "mousedown:" + at(kLoop[0]));
  for (size_t i = 1; i < kLoop.size(); ++i)
    step({"mousemove", std::to_string(kLoop[i].x), std::to_string(kLoop[i].y)},
         "mousemove:" + at(kLoop[i]));
  step({"mouseup", "1"}, "mouseup:" + at(kLoop.back()));

  const Box loop = bounds(kLoop);  // in screen pixels
  const Box crop{loop.x / scale(), loop.y / scale(), loop.width / scale(), loop.height / scale()};
  const std::string debug_head = "[DEBUG MODE \u2014 no API call made]";
  std::string card_text;
  const bool typed = test::wait_for(15s, [&] {
    const json text = driver_->execute(
        "const card = document.getElementById('result-card');"
        "return card.style.display === 'none' ? '' : card.innerText;");
    card_text = text.is_string() ? text.get<std::string>() : "";
    return card_text.find("USER MESSAGE:") != std::string::npos;
  });
  EXPECT_TRUE(typed) << "card: " << card_text << "\n" << log();
  EXPECT_NE(card_text.find(debug_head), std::string::npos) << card_text;
  // Right of the crop, level with its top.
  EXPECT_EQ(driver_->execute("return document.getElementById('result-card').style.left;"),
            std::to_string(crop.x + crop.width + 16) + "px");
  EXPECT_EQ(driver_->execute("return document.getElementById('result-card').style.top;"),
            std::to_string(crop.y) + "px");

  ASSERT_TRUE(test::wait_for(10s, [&] { return !history().empty(); })) << log();
  // A moment more, in case a second entry were on its way.
  std::this_thread::sleep_for(500ms);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  const json& entry = entries[0];
  const std::string result = entry.value("result_text", "");
  EXPECT_TRUE(result.starts_with(debug_head + "\n\nSYSTEM PROMPT:\n")) << result;
  EXPECT_NE(result.find("\n\nUSER MESSAGE:\n"), std::string::npos) << result;
  EXPECT_EQ(entry.value("timestamp", "").size(), 24u);
  const std::string id = entry.value("id", "");
  EXPECT_TRUE(!id.empty() && std::all_of(id.begin(), id.end(), ::isdigit)) << id;

  ASSERT_TRUE(entry["screenshot_base64"].is_string());
  const auto png = base64_decode(entry["screenshot_base64"].get<std::string>());
  ASSERT_TRUE(png.has_value()) << "the image is not base64";
  const auto size = png_size(*png);
  ASSERT_TRUE(size.has_value()) << "the image is not a PNG";
  // The marked region at the screen's full resolution: scale times its size
  // on the page.
  EXPECT_EQ(size->first, static_cast<uint32_t>(crop.width * scale()));
  EXPECT_EQ(size->second, static_cast<uint32_t>(crop.height * scale()));
  EXPECT_TRUE(program_->running());
}

INSTANTIATE_TEST_SUITE_P(Scales, OverlayAnalysis, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Scale" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace qv
