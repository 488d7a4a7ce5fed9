// Whole analyses in the real program under Xvfb and openbox: the capture
// shortcut, a loop dragged with the mouse, and what the card and the history
// then hold. In debug mode the debug answer is typed and recorded with its crop;
// signed in, a hosted answer is typed, summarised and recorded whole, and one
// cut short or one byte too long shows its error notice and is recorded
// nowhere. The debug analysis and a whole hosted one also run on a desktop
// scaled 2x (GDK_SCALE), where the page marks in units of two pixels and the
// crop sent and recorded keeps the screen's full resolution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "commands/analysis/answer_sink.h"
#include "framework/window_picture.h"
#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/costly_answers.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"
#include "support/x11_harness.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The black veil over the overlay's frozen screen.
constexpr double kVeilOpacity = 0.35;

struct Point {
  int x, y;
};

// A closed loop in the page's units, spanning 20..320 by 100..300: 300 x 200,
// on the screen at any scale up to 2.
const std::vector<Point> kLoop = {{20, 200},  {20, 150},  {40, 110},  {90, 100},  {170, 100},
                                  {250, 100}, {300, 110}, {320, 150}, {320, 200}, {320, 250},
                                  {300, 290}, {250, 300}, {170, 300}, {90, 300},  {40, 290},
                                  {20, 250},  {20, 210}};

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

class OverlayAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    stderr_file_ = desktop_.home() / "quorvane.stderr";
    inspector_port_ = test::free_tcp_port();
  }

  // Starts the program with `args`, and a WebDriver session once its first
  // window is there.
  void start(const std::vector<std::string>& args = {}) {
    // The build that WebDriver may drive: the same program with automation allowed.
    test::Process::Options o;
    o.argv = {QV_AUTOMATION_PROGRAM};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop_.env();
    o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    o.env["GDK_SCALE"] = std::to_string(scale_);
    o.stderr_file = stderr_file_;
    o.stdout_file = desktop_.home() / "quorvane.stdout";
    program_.emplace(o);
    ASSERT_TRUE(test::wait_for(30s, [&] { return !x_.windows_of(program_->pid()).empty(); }))
        << log();
    driver_ = std::make_unique<test::WebDriver>(desktop_.env(), inspector_port_,
                                                desktop_.home() / "webdriver.log");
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

  // The capture shortcut over the middle of the screen; the session then drives
  // the overlay page.
  void open_overlay() {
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
  }

  // Drags kLoop: one press, a move per point, one release (unless `release` is
  // false). A busy page keeps only the newest of the moves it has not yet
  // handled, so each waits until the page saw it.
  void mark_loop(bool release = true) {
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
    // The pointer moves in screen pixels, scale of them to one of the page's units.
    auto move = [&](const Point& p) {
      return std::vector<std::string>{"mousemove", std::to_string(p.x * scale_),
                                      std::to_string(p.y * scale_)};
    };
    auto at = [](const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
    step(move(kLoop[0]), "mousemove:" + at(kLoop[0]));
    step({"mousedown", "1"}, "mousedown:" + at(kLoop[0]));
    for (size_t i = 1; i < kLoop.size(); ++i) step(move(kLoop[i]), "mousemove:" + at(kLoop[i]));
    if (release) step({"mouseup", "1"}, "mouseup:" + at(kLoop.back()));
  }

  // The root window's pixel at (x, y), as 0xRRGGBB.
  unsigned long screen_pixel(int x, int y) {
    Display* d = XOpenDisplay(desktop_.display().c_str());
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image) XDestroyImage(image);
    XCloseDisplay(d);
    return p;
  }

  // The card's text once `done` holds for it (empty while the card is hidden).
  std::string card_text_when(const std::function<bool(const std::string&)>& done) {
    std::string text;
    test::wait_for(15s, [&] {
      const json shown = driver_->execute(
          "const card = document.getElementById('result-card');"
          "return card.style.display === 'none' ? '' : card.innerText;");
      text = shown.is_string() ? shown.get<std::string>() : "";
      return done(text);
    });
    return text;
  }

  test::Desktop desktop_{test::Desktop::Options{1280, 800, true}};
  test::XClient x_{desktop_.display()};
  std::filesystem::path stderr_file_;
  int inspector_port_ = 0;
  std::optional<test::Process> program_;
  std::unique_ptr<test::WebDriver> driver_;
  int scale_ = 1;  // the desktop's, for the program
};

class ScaledOverlayAnalysis : public OverlayAnalysis, public ::testing::WithParamInterface<int> {
 protected:
  ScaledOverlayAnalysis() { scale_ = GetParam(); }
};

TEST_P(ScaledOverlayAnalysis, ALoopMarkedInDebugModeIsAnsweredOnTheCardAndRecordedWithItsCrop) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());

  // Shown means idle: the page asks to be shown only once it waits for a mark.
  xdotool({"key", "d"});
  ASSERT_TRUE(test::wait_for(5s, [&] {
    return driver_->invoke("get_debug_mode") == json{{"ok", true}};
  })) << "\"d\" did not switch debug mode on";

  ASSERT_NO_FATAL_FAILURE(mark_loop());

  const Box crop = bounds(kLoop);
  const std::string debug_head = "[DEBUG MODE \u2014 no API call made]";
  const std::string card_text = card_text_when(
      [](const std::string& text) { return text.find("USER MESSAGE:") != std::string::npos; });
  EXPECT_NE(card_text.find("USER MESSAGE:"), std::string::npos) << "card: " << card_text << "\n"
                                                                << log();
  EXPECT_NE(card_text.find(debug_head), std::string::npos) << card_text;
  // Right of the crop, level with its top; on the page of a desktop scaled 2x
  // (640 x 400) there is room on neither side, and the card keeps its margin.
  EXPECT_EQ(driver_->execute("return document.getElementById('result-card').style.left;"),
            std::to_string(scale_ == 1 ? crop.x + crop.width + 16 : 16) + "px");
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
  // The marked region at the screen's full resolution: scale times its size on
  // the page. The capture cached at the opening is the whole screen.
  EXPECT_EQ(size->first, static_cast<uint32_t>(crop.width * scale_));
  EXPECT_EQ(size->second, static_cast<uint32_t>(crop.height * scale_));
  const json cached = driver_->invoke("get_cached_screenshot");
  EXPECT_EQ(cached["ok"]["width"], 1280) << cached;
  EXPECT_EQ(cached["ok"]["height"], 800) << cached;
  EXPECT_TRUE(program_->running());
}

// An identity token whose payload names an account.
constexpr std::string_view kIdToken =
    "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

TEST_P(ScaledOverlayAnalysis, TheModelAndTheHistoryGetTheMarkedRegionAtFullResolution) {
  test::FakeHttpServer hosted;
  // Two sentences, and the whole a moment after its pieces: the card types the
  // answer and cuts its first sentence as the summary before it is complete.
  const std::string pieces =
      "data: {\"type\":\"delta\",\"text\":\"A terminal. \"}\n\n"
      "data: {\"type\":\"delta\",\"text\":\"It runs **the build**.\"}\n\n";
  test::ScriptedReply reply = test::ScriptedReply::chunked(
      200,
      pieces + "data: {\"type\":\"done\",\"full_text\":\"A terminal. It runs **the build**.\"}\n\n",
      {pieces.size()});
  reply.pause = 1s;
  hosted.add_reply(std::move(reply));
  std::filesystem::create_directories(desktop_.data_folder());
  test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
  ASSERT_NO_FATAL_FAILURE(
      start({"quorvane://auth?id_token=" + std::string(kIdToken) + "&refresh_token=rt-e2e-scale"}));
  ASSERT_TRUE(test::wait_for(15s, [&] {
    return log().find("[AUTH] signed in via deep link") != std::string::npos;
  })) << log();
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(mark_loop());

  ASSERT_TRUE(test::wait_for(15s, [&] { return !history().empty(); })) << log();
  const auto requests = hosted.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json sent = json::parse(requests[0].body, nullptr, false);
  ASSERT_TRUE(sent.is_object() && sent["base64_image"].is_string()) << requests[0].body;
  const std::string image = sent["base64_image"];
  const auto png = base64_decode(image);
  ASSERT_TRUE(png.has_value()) << "the image is not base64";
  // 300 x 200 of the page's units: scale times as many pixels each way.
  const Box marked = bounds(kLoop);
  EXPECT_EQ(png_size(*png),
            (std::pair<uint32_t, uint32_t>(marked.width * scale_, marked.height * scale_)));
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value("result_text", ""), "A terminal. It runs **the build**.");
  EXPECT_TRUE(entries[0].value("screenshot_base64", "") == image)
      << "the history holds another picture than the model got";

  // The summary stays on the card; "More…" shows the whole answer rendered.
  constexpr const char* kSections =
      "const shown = (id) => document.getElementById(id).getClientRects().length > 0;"
      "return ['card-body', 'card-summary', 'card-detail', 'more-btn'].filter(shown);";
  EXPECT_EQ(driver_->execute(kSections), json({"card-summary", "more-btn"}));
  EXPECT_EQ(driver_->execute("return document.getElementById('summary-body').innerText.trim();"),
            "A terminal.");
  driver_->execute("document.getElementById('more-btn').click();");
  EXPECT_EQ(driver_->execute(kSections), json({"card-detail"}));
  // Rendered off the page's thread, it comes a moment later.
  constexpr const char* kDetail = "return document.getElementById('detail-body').innerText.trim();";
  test::wait_for(5s, [&] { return driver_->execute(kDetail) != ""; });
  EXPECT_EQ(driver_->execute(kDetail), "A terminal. It runs the build.");
  EXPECT_EQ(driver_->execute("return document.querySelector('#detail-body strong').textContent;"),
            "the build");
}

// How the page's drawing (the drawing canvas over the canvas beneath it)
// differs from the stroke through `arguments[0]` drawn whole: pixels off by more
// than half the line's opacity, pixels off at all, and pixels darker than the
// line where it crosses itself.
constexpr const char* kCompareWithWhole = R"(
  const points = arguments[0];
  const make = () => Object.assign(document.createElement('canvas'), { width: innerWidth, height: innerHeight });
  const whole = make(), w = whole.getContext('2d');
  w.beginPath(); w.moveTo(...points[0]); for (const p of points.slice(1)) w.lineTo(...p);
  w.fillStyle = 'rgba(220, 38, 38, 0.12)'; w.fill();
  w.strokeStyle = 'rgba(220, 38, 38, 0.9)'; w.lineWidth = 4; w.lineCap = 'round'; w.lineJoin = 'round'; w.stroke();
  const shown = make(), s = shown.getContext('2d');
  s.drawImage(document.getElementById('highlight-canvas'), 0, 0);
  s.drawImage(document.getElementById('draw-canvas'), 0, 0);
  const a = w.getImageData(0, 0, innerWidth, innerHeight).data, b = s.getImageData(0, 0, innerWidth, innerHeight).data;
  let far = 0, off = 0, inked = 0, darker = 0;
  for (let i = 0; i < a.length; i += 4) {
    let d = Math.abs(a[i + 3] - b[i + 3]);
    for (let k = 0; k < 3; k += 1) d = Math.max(d, Math.abs(a[i + k] * a[i + 3] - b[i + k] * b[i + 3]) / 255);
    if (d > 115) far += 1;
    if (d > 2) off += 1;
    if (a[i + 3] > 0) inked += 1;
    if (b[i + 3] > Math.max(a[i + 3], 230) + 8) darker += 1;
  }
  return { far, off, inked, darker };)";

TEST_P(ScaledOverlayAnalysis, AStrokeShowsMoveByMoveAsDrawingItWholeWould) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  // Half-way along the top of the loop, on the screen.
  const int x = 130 * scale_, y = 100 * scale_;
  // The line's red, laid at 0.9 over whatever the desktop showed there.
  auto red = [](unsigned long p) { return (p >> 16) > 180 && ((p >> 8) & 0xFF) < 90; };
  ASSERT_FALSE(red(screen_pixel(x, y)));
  ASSERT_NO_FATAL_FAILURE(mark_loop(false));
  EXPECT_TRUE(test::wait_for(5s, [&] { return red(screen_pixel(x, y)); }))
      << std::hex << "the stroke did not reach the screen: " << screen_pixel(x, y);
  // The inside follows the line a moment later.
  json points = json::array();
  for (const Point& p : kLoop) points.push_back(json::array({p.x, p.y}));
  json found;
  test::wait_for(5s, [&] {
    found = driver_->execute(kCompareWithWhole, json::array({points}));
    return found.is_object() && found.value("inked", 0) > 1000;
  });
  ASSERT_TRUE(found.is_object()) << found;
  EXPECT_GT(found["inked"].get<int>(), 1000) << found;
  EXPECT_LE(found["far"].get<int>(), 8) << found;
  EXPECT_LT(found["off"].get<int>(), found["inked"].get<int>() / 50) << found;
  EXPECT_EQ(found["darker"], 0) << found;
  xdotool({"mouseup", "1"});
}

// The page paints its window's frozen screen itself, read in place from the
// picture the window shares with the page's process: once every band came, the
// page's picture is the screen as it was, under the veil, to the unit.
TEST_P(ScaledOverlayAnalysis, ThePageHoldsTheVeiledScreenItsWindowSharesWithIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  x_.cover_with_bands(1280, 800, {0x40a0f0, 0xe08040, 0x60c060, 0xc0c0c0, 0x203040});
  std::vector<std::pair<int, int>> points;  // in pixels
  for (int y = 7; y < 800; y += 83)
    for (int x = 5; x < 1280; x += 97) points.emplace_back(x, y);
  std::vector<unsigned long> before;
  for (const auto& [x, y] : points) before.push_back(screen_pixel(x, y));
  ASSERT_NO_FATAL_FAILURE(open_overlay());

  json at = json::array();
  for (const auto& [x, y] : points) at.push_back(json::array({x, y}));
  json held;
  EXPECT_TRUE(test::wait_for(
      10s,
      [&] {
        held = driver_->execute(
            "const c = document.querySelector('#screenshot-layer canvas').getContext('2d');"
            "return arguments[0].map(([x, y]) => Array.from(c.getImageData(x, y, 1, 1).data));",
            json::array({at}));
        return held.is_array() &&
               std::ranges::all_of(held, [](const json& p) { return p[3] == 255; });
      }))
      << "the page never held the whole picture: " << held;
  ASSERT_EQ(held.size(), points.size()) << held;
  for (size_t i = 0; i < points.size(); ++i) {
    std::vector<uint8_t> want = {static_cast<uint8_t>(before[i] >> 16),
                                 static_cast<uint8_t>(before[i] >> 8),
                                 static_cast<uint8_t>(before[i]), 255};
    fw::lay_veil(want, kVeilOpacity);
    EXPECT_EQ(held[i], json(want)) << "at " << points[i].first << "," << points[i].second;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledOverlayAnalysis, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Scale" + std::to_string(info.param);
                         });

// A page that never gives its thread back still goes on Escape: the window is
// closed without asking it for long, and the next overlay opens all the same.
TEST_F(OverlayAnalysis, EscapeClosesAHungPageAndTheNextOverlayOpens) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  // Later than the script's answer, which the hung page could not send.
  driver_->execute("setTimeout(() => { for (;;) {} }, 300);");
  std::this_thread::sleep_for(1s);
  xdotool({"key", "Escape"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay().has_value(); }))
      << "Escape did not close a hung page";
  xdotool({"key", "alt+shift+s"});
  ASSERT_TRUE(test::wait_for(20s, [&] { return overlay().has_value(); })) << log();
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "Escape"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay().has_value(); })) << log();
  EXPECT_TRUE(program_->running());
}

TEST_F(OverlayAnalysis, HostedAnswersThatFailShowTheirNoticeAndAreNotRecorded) {
  struct Case {
    std::string name;
    test::ScriptedReply reply;
    std::string notice;
  };
  // One byte past the bound of an answer, in words.
  std::string too_long;
  while (too_long.size() < kAnswerLimit) too_long += "word ";
  too_long.resize(kAnswerLimit + 1);
  const Case cases[] = {
      // Part of an answer, then a close without its "done".
      {"cut short",
       test::ScriptedReply::chunked(
           200, "data: {\"type\":\"delta\",\"text\":\"Half of an answer\"}\n\n"),
       "Error: Stream error: the answer ended before it was complete"},
      {"one byte too long", test::ScriptedReply::chunked(200, test::hosted_answer(too_long)),
       "Error: " + std::string(kAnswerTooLong)},
  };
  test::FakeHttpServer hosted;
  for (const Case& c : cases) hosted.add_reply(c.reply);
  std::filesystem::create_directories(desktop_.data_folder());
  test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
  // Signed in by a link at start, which leaves the identity token cached: no
  // refresh is asked of anyone. Debug mode stays off.
  ASSERT_NO_FATAL_FAILURE(
      start({"quorvane://auth?id_token=" + std::string(kIdToken) + "&refresh_token=rt-e2e-cut"}));
  ASSERT_TRUE(test::wait_for(15s, [&] {
    return log().find("[AUTH] signed in via deep link") != std::string::npos;
  })) << log();
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  EXPECT_EQ(driver_->invoke("get_debug_mode"), json({{"ok", false}}));

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_NO_FATAL_FAILURE(mark_loop());
    const std::string& notice = cases[i].notice;
    const std::string card_text = card_text_when(
        [&](const std::string& text) { return text.find(notice) != std::string::npos; });
    EXPECT_NE(card_text.find(notice), std::string::npos)
        << "card: " << card_text.substr(0, 2000) << "\n"
        << log();
    const auto requests = hosted.requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i].target, "/v1/analyze");
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + std::string(kIdToken));
    // The card goes; the overlay waits for the next mark.
    driver_->execute("document.getElementById('close-card').click();");
  }

  // Nothing enters the history, not even a moment later.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(log().find(kIdToken), std::string::npos) << "the token reached the log";
  EXPECT_TRUE(program_->running());
}

// A field of /proc/<pid>/status in kB.
uint64_t status_kb(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// CPU seconds of a process so far, all its threads.
double cpu_seconds(pid_t pid) {
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  // utime and stime are the 14th and 15th fields; the 3rd follows the name.
  for (int i = 3; i <= 13; ++i) fields >> skipped;
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the service sends beside or instead of an answer costs the main
// process little: an event of 7 MiB of [0,0,…] beside the answer is read past
// without being built (it took the main process up to 580 MiB), and the
// overlay's going cuts an endless stream of pings (which kept a core busy
// after the close): the connection is closed, and the process goes quiet.
TEST_F(OverlayAnalysis, WhatAnAnswerCarriesBesideItsTextIsBoundedAndTheOverlaysGoingCutsIt) {
  test::FakeHttpServer hosted;
  hosted.add_reply(test::non_text_bomb(test::Service::kHosted, 7 << 20));
  const std::string ping = "data: {\"type\":\"ping\"}\n\n";
  hosted.add_reply(
      test::ScriptedReply::long_chunked(200, "", ping, 100'000'000'000ULL / ping.size()));
  std::filesystem::create_directories(desktop_.data_folder());
  test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
  ASSERT_NO_FATAL_FAILURE(
      start({"quorvane://auth?id_token=" + std::string(kIdToken) + "&refresh_token=rt-e2e-bomb"}));
  ASSERT_TRUE(test::wait_for(15s, [&] {
    return log().find("[AUTH] signed in via deep link") != std::string::npos;
  })) << log();
  ASSERT_NO_FATAL_FAILURE(open_overlay());

  const pid_t pid = program_->pid();
  // The high-water mark starts again from here.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  const uint64_t resident = status_kb(pid, "VmRSS");
  ASSERT_NO_FATAL_FAILURE(mark_loop());
  const std::string card =
      card_text_when([](const std::string& text) { return text.find("ok") != std::string::npos; });
  EXPECT_NE(card.find("ok"), std::string::npos) << card.substr(0, 2000) << "\n" << log();
  const uint64_t peak = status_kb(pid, "VmHWM");
  EXPECT_LT(peak - std::min(peak, resident), 150u * 1024)
      << "kB of peak over the resident set before the answer";

  driver_->execute("document.getElementById('close-card').click();");
  ASSERT_NO_FATAL_FAILURE(mark_loop());
  ASSERT_TRUE(test::wait_for(10s, [&] { return hosted.requests().size() == 2; }));
  std::this_thread::sleep_for(2s);
  // A card on view takes an Escape of its own.
  for (int i = 0; i < 3 && overlay(); ++i) {
    xdotool({"key", "Escape"});
    test::wait_for(2s, [&] { return !overlay().has_value(); });
  }
  ASSERT_FALSE(overlay().has_value());
  const auto sent = hosted.sent(2);
  ASSERT_EQ(sent.size(), 2u) << "the endless stream's connection is still open";
  EXPECT_FALSE(sent[1].whole);
  std::this_thread::sleep_for(1s);
  const double cpu = cpu_seconds(pid);
  std::this_thread::sleep_for(3s);
  EXPECT_LT(cpu_seconds(pid) - cpu, 1.5) << "CPU seconds in 3 s after the overlay went";
  EXPECT_TRUE(program_->running());
}

// Each answer is stored as it came when its done message arrives, and shown
// whole on the card within seconds; the last one also when the overlay is
// closed a second after its done message.
TEST_F(OverlayAnalysis, CostlyAnswersAreStoredAsTheyCameAndShownWhole) {
  // A few of them; the last is the longest.
  std::vector<std::pair<std::string, std::string>> answers;
  for (auto& answer : test::costly_answers())
    if (answer.first.starts_with("a quote") || answer.first.starts_with("100,000") ||
        answer.first.starts_with("a 2,000") || answer.first.starts_with("1 MiB of"))
      answers.push_back(std::move(answer));
  test::FakeHttpServer hosted;
  for (const auto& [name, text] : answers) {
    ASSERT_LE(text.size(), kAnswerLimit) << name;
    hosted.add_reply(test::ScriptedReply::chunked(200, test::hosted_answer(text)));
  }
  std::filesystem::create_directories(desktop_.data_folder());
  test::write_text(desktop_.data_folder() / "backend_url", hosted.base_url() + "\n");
  ASSERT_NO_FATAL_FAILURE(start(
      {"quorvane://auth?id_token=" + std::string(kIdToken) + "&refresh_token=rt-e2e-costly"}));
  ASSERT_TRUE(test::wait_for(15s, [&] {
    return log().find("[AUTH] signed in via deep link") != std::string::npos;
  })) << log();
  ASSERT_NO_FATAL_FAILURE(open_overlay());

  for (size_t i = 0; i < answers.size(); ++i) {
    const auto& [name, text] = answers[i];
    SCOPED_TRACE(name);
    const bool last = i + 1 == answers.size();
    ASSERT_NO_FATAL_FAILURE(mark_loop());
    ASSERT_TRUE(test::wait_for(10s, [&] { return hosted.requests().size() == i + 1; }));
    if (last) {
      // The done message follows its request at once; the overlay goes a
      // second later: the card's Escape, then the overlay's.
      std::this_thread::sleep_for(1s);
      xdotool({"key", "Escape"});
      xdotool({"key", "Escape"});
      EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay().has_value(); })) << log();
    }
    ASSERT_TRUE(test::wait_for(5s, [&] { return history().size() == i + 1; }))
        << "not stored within seconds\n"
        << log();
    // The newest entry comes first.
    EXPECT_TRUE(history().front().value("result_text", "") == text) << "stored text differs";
    if (last) break;
    EXPECT_TRUE(test::wait_for(5s, [&] {
      return driver_->execute(
                 "const detail = document.getElementById('card-detail');"
                 "return !detail.hidden && detail.textContent.trimEnd().endsWith('END');") == true;
    })) << "the whole answer is not on view";
    driver_->execute("document.getElementById('close-card').click();");
  }
  EXPECT_TRUE(program_->running());
}

// A password manager's window beside the editor the user works in, one of the
// two under the loop's centre: the editor has the focus either way, so the
// window information the page sends names the editor.
struct UnderTheLoop {
  const char* name;
  bool vault;  // the password manager's window lies under the loop, else the editor
};

class MarkOverAWindowBesideTheFocusedOne : public OverlayAnalysis,
                                           public ::testing::WithParamInterface<UnderTheLoop> {};

TEST_P(MarkOverAWindowBesideTheFocusedOne, ThePrivacyBlockFollowsTheWindowBeneathTheMark) {
  // kLoop's centre (170, 200) lies well inside the first place.
  const std::pair<int, int> under{0, 40}, beside{700, 100};
  const auto [vault_at, editor_at] =
      GetParam().vault ? std::pair{under, beside} : std::pair{beside, under};
  test::FixtureWindow vault(desktop_.display(), {.title = "Passwords.kdbx - KeePassXC",
                                                 .wm_class = "keepassxc.KeePassXC",
                                                 .exe_name = "fixture-vault",
                                                 .x = vault_at.first,
                                                 .y = vault_at.second,
                                                 .width = 480,
                                                 .height = 420});
  test::FixtureWindow editor(desktop_.display(), {.title = "Editor",
                                                  .wm_class = "xterm.XTerm",
                                                  .exe_name = "fixture-editor",
                                                  .x = editor_at.first,
                                                  .y = editor_at.second,
                                                  .width = 480,
                                                  .height = 420});
  ASSERT_NO_FATAL_FAILURE(start());
  // The main window goes to the tray; the editor takes the focus.
  auto main_shown = [&] {
    for (Window w : x_.windows_of(program_->pid()))
      if (x_.title(w) == "Quorvane" && x_.viewable(w)) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_for(20s, main_shown)) << log();
  for (Window w : x_.windows_of(program_->pid()))
    if (x_.title(w) == "Quorvane") x_.request_close(w);
  ASSERT_TRUE(test::wait_for(10s, [&] { return !main_shown(); })) << "the main window stayed";
  xdotool({"windowactivate", "--sync", std::to_string(editor.window())});
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_.active_window() == editor.window(); }))
      << "the editor did not take the focus";

  ASSERT_NO_FATAL_FAILURE(open_overlay());
  xdotool({"key", "d"});
  ASSERT_TRUE(test::wait_for(5s, [&] {
    return driver_->invoke("get_debug_mode") == json{{"ok", true}};
  })) << "\"d\" did not switch debug mode on";
  ASSERT_NO_FATAL_FAILURE(mark_loop());

  const std::string notice = "Quorvane does not analyze password managers or sensitive apps.";
  const std::string card = card_text_when([&](const std::string& text) {
    return text.find(notice) != std::string::npos ||
           text.find("USER MESSAGE:") != std::string::npos;
  });
  // Either way the request named the focused editor.
  EXPECT_NE(log().find(R"(title="Editor")"), std::string::npos) << log();
  if (GetParam().vault) {
    EXPECT_NE(card.find("Privacy Protected Area"), std::string::npos) << card << "\n" << log();
    EXPECT_NE(card.find(notice), std::string::npos) << card;
    EXPECT_EQ(card.find("USER MESSAGE:"), std::string::npos) << card;
    EXPECT_NE(log().find("[API] blocked: app matched privacy blacklist"), std::string::npos);
    // Nothing is stored, not even a moment later.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(history().empty());
  } else {
    EXPECT_NE(card.find("USER MESSAGE:"), std::string::npos) << card << "\n" << log();
    ASSERT_TRUE(test::wait_for(10s, [&] { return !history().empty(); })) << log();
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("window_title", ""), "Editor");
    EXPECT_NE(entries[0].value("result_text", "").find("USER MESSAGE:"), std::string::npos);
  }
  EXPECT_TRUE(program_->running());
}

INSTANTIATE_TEST_SUITE_P(Places, MarkOverAWindowBesideTheFocusedOne,
                         ::testing::Values(UnderTheLoop{"Vault", true},
                                           UnderTheLoop{"Editor", false}),
                         [](const ::testing::TestParamInfo<UnderTheLoop>& info) {
                           return std::string(info.param.name) + "UnderTheLoop";
                         });

// The privacy block judges the picture frozen at the shortcut, and every part
// of it the mark takes in: windows change after the freeze in each scene, and
// each scene is marked in both drawing modes. A password manager (a window with
// KeePassXC's names) and other windows are placed before the shortcut
// (`arrange`) and some are moved, covered or minimised after it (`after_freeze`).
class FrozenScreenPrivacy;

struct FrozenScene {
  const char* name;
  bool refused;
  // Before each shortcut, with the program started: where the windows are.
  std::function<void(FrozenScreenPrivacy&)> arrange;
  // Between the freeze and the mark.
  std::function<void(FrozenScreenPrivacy&)> after_freeze = {};
  bool main_window = false;  // kept shown; else it goes to the tray
};

void PrintTo(const FrozenScene& scene, std::ostream* out) {
  *out << scene.name;
}

class FrozenScreenPrivacy : public OverlayAnalysis,
                            public ::testing::WithParamInterface<FrozenScene> {
 public:
  // The loop spans 20..320 by 100..300; its centre is (170, 200).
  std::optional<test::FixtureWindow> vault, editor, notes;

  void make_vault(int x, int y, unsigned width = 480, unsigned height = 420) {
    vault.emplace(desktop_.display(), test::FixtureOptions{.title = "Passwords.kdbx - KeePassXC",
                                                           .wm_class = "keepassxc.KeePassXC",
                                                           .exe_name = "fixture-vault",
                                                           .x = x,
                                                           .y = y,
                                                           .width = width,
                                                           .height = height});
  }
  void make_editor(int x, int y) {
    editor.emplace(desktop_.display(), test::FixtureOptions{.title = "Editor",
                                                            .wm_class = "xterm.XTerm",
                                                            .exe_name = "fixture-editor",
                                                            .x = x,
                                                            .y = y,
                                                            .width = 480,
                                                            .height = 420});
  }
  void move(const test::FixtureWindow& w, int x, int y) {
    xdotool({"windowmove", std::to_string(w.window()), std::to_string(x), std::to_string(y)});
  }
  void activate(unsigned long w) {
    xdotool({"windowactivate", "--sync", std::to_string(w)});
    ASSERT_TRUE(test::wait_for(10s, [&] { return x_.active_window() == w; }))
        << "the window did not take the focus";
  }
  void minimise(const test::FixtureWindow& w) {
    xdotool({"windowminimize", "--sync", std::to_string(w.window())});
  }
  void raise(const test::FixtureWindow& w) { xdotool({"windowraise", std::to_string(w.window())}); }
  // The main window at the screen's top left, 700 x 600, with the focus.
  void place_main_window() {
    const Window main = *main_window();
    xdotool({"windowsize", std::to_string(main), "700", "600"});
    xdotool({"windowmove", std::to_string(main), "0", "0"});
    ASSERT_NO_FATAL_FAILURE(activate(main));
  }
  void make_notes(int x, int y) {
    notes.emplace(desktop_.display(), test::FixtureOptions{.title = "Notes",
                                                           .wm_class = "gedit.Gedit",
                                                           .exe_name = "fixture-notes",
                                                           .x = x,
                                                           .y = y,
                                                           .width = 500,
                                                           .height = 450});
  }
  // The hidden main window is what the window manager names active.
  void expect_hidden_main_window_active() {
    const Window active = x_.active_window();
    ASSERT_NE(active, 0u);
    EXPECT_EQ(x_.title(active), "Quorvane");
    EXPECT_EQ(x_.pid(active), program_->pid());
    EXPECT_FALSE(x_.viewable(active));
  }

  // The main window while the window manager lists it: while it is not hidden.
  std::optional<Window> main_window() {
    for (Window w : x_.windows_of(program_->pid()))
      if (x_.title(w) == "Quorvane") return w;
    return std::nullopt;
  }

  // Switches debug mode on, and the drawing mode to `mode`, on the overlay.
  void prepare_overlay(const std::string& mode) {
    if (driver_->invoke("get_debug_mode") != json{{"ok", true}}) {
      xdotool({"key", "d"});
      ASSERT_TRUE(test::wait_for(5s, [&] {
        return driver_->invoke("get_debug_mode") == json{{"ok", true}};
      })) << "\"d\" did not switch debug mode on";
    }
    if (driver_->invoke("get_last_draw_mode") != json{{"ok", mode}}) {
      xdotool({"click", "3"});
      ASSERT_TRUE(
          test::wait_for(5s,
                         [&] {
                           return driver_->invoke("get_last_draw_mode") == json{{"ok", mode}};
                         }))
          << "a right click did not switch to " << mode;
    }
  }

  void close_overlay() {
    for (int i = 0; i < 3 && overlay(); ++i) {
      xdotool({"key", "Escape"});
      test::wait_for(2s, [&] { return !overlay().has_value(); });
    }
    ASSERT_FALSE(overlay().has_value()) << "Escape did not close the overlay";
  }
};

TEST_P(FrozenScreenPrivacy, TheBlockDecidesOnTheWindowsOfTheFrozenPicture) {
  const FrozenScene& scene = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  auto main_shown = [&] { return main_window() && x_.viewable(*main_window()); };
  ASSERT_TRUE(test::wait_for(20s, main_shown)) << log();
  if (!scene.main_window) {
    x_.request_close(*main_window());
    ASSERT_TRUE(test::wait_for(10s, [&] { return !main_shown(); })) << "the main window stayed";
  }
  const std::string notice = "Quorvane does not analyze password managers or sensitive apps.";
  size_t stored = 0;
  for (const std::string mode : {"circle", "highlight"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(scene.arrange(*this));
    std::this_thread::sleep_for(300ms);
    ASSERT_NO_FATAL_FAILURE(open_overlay());
    ASSERT_NO_FATAL_FAILURE(prepare_overlay(mode));
    if (scene.after_freeze) {
      ASSERT_NO_FATAL_FAILURE(scene.after_freeze(*this));
      std::this_thread::sleep_for(500ms);
    }
    const size_t blocked_lines = test::occurrences(log(), "[API] blocked");
    ASSERT_NO_FATAL_FAILURE(mark_loop());
    const std::string card = card_text_when([&](const std::string& text) {
      return text.find(notice) != std::string::npos ||
             text.find("USER MESSAGE:") != std::string::npos;
    });
    if (scene.refused) {
      EXPECT_NE(card.find(notice), std::string::npos) << card << "\n" << log();
      EXPECT_EQ(test::occurrences(log(), "[API] blocked: app matched privacy blacklist"),
                blocked_lines + 1);
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(history().size(), stored) << "a refused analysis was stored";
    } else {
      EXPECT_NE(card.find("USER MESSAGE:"), std::string::npos) << card << "\n" << log();
      ++stored;
      EXPECT_TRUE(test::wait_for(10s, [&] { return history().size() == stored; })) << log();
      EXPECT_EQ(test::occurrences(log(), "[API] blocked"), blocked_lines);
    }
    ASSERT_NO_FATAL_FAILURE(close_overlay());
  }
  // Nothing went out or was kept under the name of the program's hidden window.
  if (!scene.main_window) {
    EXPECT_EQ(log().find(R"(app="Quorvane" title="Quorvane")"), std::string::npos) << log();
    for (const json& entry : history()) EXPECT_NE(entry.value("window_title", ""), "Quorvane");
  }
  EXPECT_TRUE(program_->running());
}

// The vault under the loop at (0, 40); the editor, focused, beside it.
void vault_under_editor_beside(FrozenScreenPrivacy& t) {
  if (!t.vault) t.make_vault(0, 40);
  if (!t.editor) t.make_editor(700, 100);
  ASSERT_NO_FATAL_FAILURE(t.activate(t.vault->window()));  // shown again, if minimised
  t.move(*t.vault, 0, 40);
  ASSERT_NO_FATAL_FAILURE(t.activate(t.editor->window()));
}

const FrozenScene kFrozenScenes[] = {
    {"VaultMinimisedAfterTheFreeze", true, vault_under_editor_beside,
     [](FrozenScreenPrivacy& t) { t.minimise(*t.vault); }},
    {"VaultCoveredAfterTheFreeze", true,
     [](FrozenScreenPrivacy& t) {
       ASSERT_NO_FATAL_FAILURE(vault_under_editor_beside(t));
       if (!t.notes) t.make_notes(700, 560);
       t.move(*t.notes, 700, 560);
       t.raise(*t.notes);
     },
     [](FrozenScreenPrivacy& t) { t.move(*t.notes, 0, 0); }},
    {"AMarkSpanningTheVaultWithItsCentreOnTheEditor", true,
     [](FrozenScreenPrivacy& t) {
       // The vault's left 150 pixels lie in the loop; the editor over the rest.
       if (!t.vault) t.make_vault(0, 40, 150, 420);
       if (!t.editor) t.make_editor(160, 40);
       ASSERT_NO_FATAL_FAILURE(t.activate(t.editor->window()));
     }},
    {"TheMainWindowOverTheVaultWithTheMarkInsideIt",
     false,
     [](FrozenScreenPrivacy& t) {
       if (!t.vault) t.make_vault(0, 40);
       ASSERT_NO_FATAL_FAILURE(t.place_main_window());
     },
     {},
     true},
    {"VaultMinimisedBeforeTheFreeze", false,
     [](FrozenScreenPrivacy& t) {
       ASSERT_NO_FATAL_FAILURE(vault_under_editor_beside(t));
       t.minimise(*t.vault);
     }},
    {"AnEditorAlone", false,
     [](FrozenScreenPrivacy& t) {
       if (!t.editor) t.make_editor(0, 40);
       ASSERT_NO_FATAL_FAILURE(t.activate(t.editor->window()));
     }},
    {"VaultMovedOntoTheMarkAfterTheFreeze", false,
     [](FrozenScreenPrivacy& t) {
       if (!t.editor) t.make_editor(0, 40);
       if (!t.vault) t.make_vault(700, 100);
       t.move(*t.vault, 700, 100);
       ASSERT_NO_FATAL_FAILURE(t.activate(t.editor->window()));
     },
     [](FrozenScreenPrivacy& t) {
       t.move(*t.vault, 0, 40);
       t.raise(*t.vault);
     }},
    {"TheHiddenMainWindowIsNotNamed", false,
     [](FrozenScreenPrivacy& t) {
       // Nothing else was ever focused: the window manager leaves the property
       // on the hidden main window.
       ASSERT_NO_FATAL_FAILURE(t.expect_hidden_main_window_active());
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenes, FrozenScreenPrivacy, ::testing::ValuesIn(kFrozenScenes),
                         [](const ::testing::TestParamInfo<FrozenScene>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qv
