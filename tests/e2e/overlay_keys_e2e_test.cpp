// The overlay's keys and right clicks in the real program under Xvfb and
// openbox, whatever its page is doing. With a hostile answer on its card (10 MB
// in one piece, 1,000,000 short lines, an endless stream of 64 KB pieces, from
// a hosted service on 127.0.0.1), Escape closes the overlay and the next one
// opens; Escape right behind the shortcut closes the opening; Escape with a
// card on view dismisses the card first; a right click on the overlay opens no
// menu. Whichever way an overlay with a card goes, the next one shows nothing
// of it, and the card leaves nothing of the hint.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/png_decode.h"
#include "harness/desktop.h"
#include "harness/x11.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// An identity token whose payload names an account.
constexpr std::string_view kIdToken =
    "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

class OverlayKeys : public ::testing::Test {
 protected:
  // The program, signed in against `hosted` when there is one, stamping its stages.
  void start(const test::FakeHttpServer* hosted = nullptr) {
    test::Process::Options o;
    o.argv = {QV_PROGRAM};
    if (hosted) {
      std::filesystem::create_directories(desktop.data_folder());
      test::write_text(desktop.data_folder() / "backend_url", hosted->base_url() + "\n");
      o.argv.push_back("quorvane://auth?id_token=" + std::string(kIdToken) +
                       "&refresh_token=rt-e2e-keys");
    }
    o.env = desktop.env();
    o.env["QV_TRACE"] = "1";
    o.stderr_file = desktop.home() / "stderr";
    program.emplace(o);
    ASSERT_TRUE(test::wait_for(30s, [&] { return logged("page main loaded"); })) << log();
    if (hosted) {
      ASSERT_TRUE(test::wait_for(15s, [&] { return logged("[AUTH] signed in via deep link"); }))
          << log();
    }
  }
  void TearDown() override {
    if (HasFailure()) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      desktop.screenshot(name);
      std::error_code ec;
      std::filesystem::copy_file(desktop.home() / "stderr",
                                 desktop.artifacts_folder() / (name + ".stderr"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    program.reset();
  }

  std::string log() { return test::read_text(desktop.home() / "stderr"); }
  bool logged(const std::string& what) { return log().find(what) != std::string::npos; }

  void xdotool(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop.env();
    test::Process p(o);
    ASSERT_EQ(p.wait(20s), 0) << "xdotool failed";
  }

  bool overlay_shown() { return x.top_level_titled("Quorvane Overlay").has_value(); }
  // Overlay windows built, shown or not.
  size_t overlays_built() {
    size_t n = 0;
    for (Window w : x.top_level_windows()) n += x.title(w) == "Quorvane Overlay";
    return n;
  }
  // Windows on the screen over everything but the overlay: menus, tooltips.
  std::set<Window> popups() { return x.popups_on_screen({"Quorvane Overlay"}); }

  // With a card on view (an answer or a notice), Escape dismisses the card and
  // the overlay stays; the next Escape closes it.
  void escape_dismisses_the_card_then_closes() {
    const size_t dismissals = test::occurrences(log(), "call set_cursor_hidden");
    xdotool({"key", "Escape"});
    ASSERT_TRUE(test::wait_for(
        5s, [&] { return test::occurrences(log(), "call set_cursor_hidden") > dismissals; }))
        << "Escape did not dismiss the card\n"
        << log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(overlay_shown()) << "the first Escape closed the overlay";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; }))
        << "Escape did not close the overlay";
  }

  // The shortcut, then after `gap` Escape, on one connection: nothing between.
  void shortcut_then_escape(std::chrono::milliseconds gap) {
    Display* d = XOpenDisplay(desktop.display().c_str());
    ASSERT_NE(d, nullptr);
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                  s = XKeysymToKeycode(d, XK_s), escape = XKeysymToKeycode(d, XK_Escape);
    for (KeyCode k : {alt, shift, s}) XTestFakeKeyEvent(d, k, True, 0);
    for (KeyCode k : {s, shift, alt}) XTestFakeKeyEvent(d, k, False, 0);
    XFlush(d);
    if (gap > 0ms) std::this_thread::sleep_for(gap);
    XTestFakeKeyEvent(d, escape, True, 0);
    XTestFakeKeyEvent(d, escape, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
  }

  // Whether another program may take Escape: nobody holds it.
  bool escape_free() {
    Display* d = XOpenDisplay(desktop.display().c_str());
    if (!d) return false;
    static bool refused;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused = true;
      return 0;
    });
    const KeyCode escape = XKeysymToKeycode(d, XK_Escape);
    XGrabKey(d, escape, 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XUngrabKey(d, escape, 0, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return !refused;
  }

  // Opens the overlay over the middle of the screen; shown means its page is
  // ready for a mark.
  void open_overlay() {
    xdotool({"mousemove", "640", "400"});
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for(20s, [&] { return overlay_shown(); })) << log();
    std::this_thread::sleep_for(300ms);
  }

  // A loop around (200..500, 200..400); its analysis starts.
  // `up` pixels higher, it reaches the screen's top rows at 190.
  void mark_loop(int up = 0) {
    const int points[][2] = {{250, 210}, {350, 200}, {450, 210}, {500, 300},
                             {450, 390}, {350, 400}, {250, 390}, {200, 310}};
    const size_t analyses = test::occurrences(log(), "call analyze_with_claude");
    xdotool({"mousemove", "200", std::to_string(300 - up)});
    xdotool({"mousedown", "1"});
    for (const auto& p : points)
      xdotool({"mousemove", std::to_string(p[0]), std::to_string(p[1] - up)});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(test::wait_for(
        20s, [&] { return test::occurrences(log(), "call analyze_with_claude") > analyses; }))
        << "the mark started no analysis\n"
        << log();
  }

  // The crop of the newest history entry, as base64 PNG text; empty without one.
  std::string last_crop() {
    const auto file = desktop.data_folder() / "history.json";
    if (!std::filesystem::exists(file)) return {};
    const auto list = nlohmann::json::parse(test::read_text(file), nullptr, false);
    if (!list.is_array() || list.empty()) return {};
    const auto newest =
        std::max_element(list.begin(), list.end(), [](const auto& a, const auto& b) {
          return std::stoll(a.value("id", "0")) < std::stoll(b.value("id", "0"));
        });
    return newest->value("screenshot_base64", "");
  }

  // The screen's rows [top, top + rows), as 0xRRGGBB, row after row.
  std::vector<unsigned long> screen_rows(int top, int rows) {
    std::vector<unsigned long> pixels;
    Display* d = XOpenDisplay(desktop.display().c_str());
    if (!d) return pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, top, static_cast<unsigned>(kWidth),
                              static_cast<unsigned>(rows), AllPlanes, ZPixmap);
    if (image) {
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < kWidth; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
      XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixels;
  }

  static constexpr int kWidth = 1280, kHeight = 800;
  test::Desktop desktop{test::Desktop::Options{kWidth, kHeight, true}};
  test::XClient x{desktop.display()};
  std::optional<test::Process> program;
};

// Whether `seen` is grey `level` within the rounding of two blends.
bool grey(unsigned long seen, int level) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((seen >> shift) & 0xFF) - level) > 2) return false;
  return true;
}

// The first pixel of `pixels` (whole rows of `width`, from row `top`) that is
// not grey `level`, outside what `skip` says, as "x,y: rrggbb"; empty when
// there is none.
std::string first_off_grey(const std::vector<unsigned long>& pixels, int top, int width, int level,
                           const std::function<bool(int, int)>& skip = {}) {
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int x = static_cast<int>(i % static_cast<size_t>(width));
    const int y = top + static_cast<int>(i / static_cast<size_t>(width));
    if (grey(pixels[i], level) || (skip && skip(x, y))) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d: %06lx", x, y, pixels[i]);
    return text;
  }
  return {};
}

class OverlayKeysOnAHostileAnswer : public OverlayKeys,
                                    public ::testing::WithParamInterface<test::HostileAnswer> {};

// Each answer runs past what the history keeps: the card shows the too-long
// notice instead of typing on. Escape dismisses that card and the next one
// closes the overlay; the next press opens a working overlay (which Escape
// closes in turn), and so does the one after it. The limits only guard against
// a hang.
TEST_P(OverlayKeysOnAHostileAnswer, EscapeClosesTheOverlayAndTheNextOneOpens) {
  test::FakeHttpServer hosted;
  hosted.add_reply(GetParam().reply());
  ASSERT_NO_FATAL_FAILURE(start(&hosted));
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  ASSERT_NO_FATAL_FAILURE(mark_loop());
  std::this_thread::sleep_for(3s);
  ASSERT_NO_FATAL_FAILURE(escape_dismisses_the_card_then_closes());
  for (const char* opening : {"next", "one after"}) {
    SCOPED_TRACE(std::string("the ") + opening);
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for(20s, [&] { return overlay_shown(); })) << log();
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; })) << log();
  }
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Answers, OverlayKeysOnAHostileAnswer,
                         ::testing::ValuesIn(test::kHostileAnswers),
                         [](const ::testing::TestParamInfo<test::HostileAnswer>& info) {
                           return std::string(info.param.name);
                         });

// Escape right behind the shortcut, before the overlay is on the screen,
// closes the opening: no overlay stays, and Escape is let go for every other
// window again. The next press opens the overlay as ever.
TEST_F(OverlayKeys, EscapeRightBehindTheShortcutClosesTheOpening) {
  ASSERT_NO_FATAL_FAILURE(start());
  xdotool({"mousemove", "640", "400"});
  for (auto gap : {0ms, 0ms, 30ms, 100ms}) {
    SCOPED_TRACE("Escape " + std::to_string(gap.count()) + " ms behind the shortcut");
    const size_t openings = test::occurrences(log(), "cursor_position");
    ASSERT_NO_FATAL_FAILURE(shortcut_then_escape(gap));
    ASSERT_TRUE(test::wait_for(10s, [&] {
      return test::occurrences(log(), "cursor_position") > openings;
    })) << "the shortcut started no opening";
    // Long enough for an opening to have shown its overlay.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(overlays_built(), 0u);
    EXPECT_TRUE(escape_free()) << "Escape is still held";
  }
  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(20s, [&] { return overlay_shown(); })) << log();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(escape_free()) << "the shown overlay holds Escape";
  xdotool({"key", "Escape"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; }));
}

// With the card on view, Escape dismisses the card and the overlay stays; the
// next Escape closes it. A right click on the card or beside it opens no menu.
TEST_F(OverlayKeys, EscapeDismissesTheCardFirstAndARightClickOpensNoMenu) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  // Debug mode answers the mark at once, without a service.
  xdotool({"key", "d"});
  ASSERT_TRUE(test::wait_for(5s, [&] { return logged("call toggle_debug_mode"); }));
  std::this_thread::sleep_for(300ms);
  ASSERT_NO_FATAL_FAILURE(mark_loop());
  ASSERT_TRUE(test::wait_for(15s, [&] { return logged("call save_history_entry"); })) << log();
  std::this_thread::sleep_for(500ms);

  const std::set<Window> before = popups();
  // On the card (to the right of the loop, level with its top), then beside it.
  for (const auto& [where, at] : {std::pair{"on the card", std::pair{"600", "280"}},
                                  std::pair{"beside the card", std::pair{"1000", "600"}}}) {
    SCOPED_TRACE(where);
    xdotool({"mousemove", at.first, at.second, "click", "3"});
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(popups(), before) << "a menu opened";
  }

  ASSERT_TRUE(overlay_shown());
  escape_dismisses_the_card_then_closes();
}

// White under the veil, and under the veil and the darkening outside a mark.
constexpr int kVeiledWhite = 166, kDarkenedWhite = 99;

// On a white desktop, a dozen overlays each open after one that showed a card,
// closed by the shortcut or by two quick Escapes, the pointer where the mark
// ended or low on the screen (the picture's last rows to come are then at the
// bottom or at the top): from its first frame on, each shows the white desktop
// under its veil alone (nothing of the last one's darkening, stroke, card or
// hint), and still does seconds later. While a card is on view, nothing of the
// hint is left.
TEST_F(OverlayKeys, AnOverlayAfterACardShowsOnlyItsOwnPicture) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A white desktop: the main window goes to the tray, the root turns white.
  const auto mains = x.windows_of(program->pid());
  ASSERT_FALSE(mains.empty());
  x.request_close(mains.at(0));
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x.viewable(mains.at(0)); }));
  Display* d = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetWindowBackground(d, DefaultRootWindow(d), 0xffffff);
  XClearWindow(d, DefaultRootWindow(d));
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  ASSERT_NO_FATAL_FAILURE(open_overlay());
  // Debug mode answers a mark at once, without a service, in every overlay.
  xdotool({"key", "d"});
  ASSERT_TRUE(test::wait_for(5s, [&] { return logged("call toggle_debug_mode"); }));
  std::this_thread::sleep_for(300ms);

  auto pixel = [&](int px, int py) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), px, py, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image) XDestroyImage(image);
    return p;
  };
  // The hint's place at the bottom, and the pointer's dot.
  auto hint_or_dot = [](std::pair<int, int> pointer) {
    return [pointer](int px, int py) {
      return (py >= kHeight - 64 && px >= 300 && px < kWidth - 300) ||
             (std::abs(px - pointer.first) <= 12 && std::abs(py - pointer.second) <= 12);
    };
  };
  // Corners and edges, away from the hint and the pointer.
  const std::pair<int, int> points[] = {{5, 2},      {640, 20}, {1270, 45},  {5, 400},
                                        {1275, 600}, {5, 795},  {1275, 790}, {640, 700}};
  constexpr int kBottomRows = 80;
  int stale_openings = 0, hint_left = 0, stale_crops = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const bool by_shortcut = round % 2 == 0;
    const bool pointer_low = round % 4 >= 2;
    SCOPED_TRACE("round " + std::to_string(round) +
                 (by_shortcut ? ", closed by the shortcut" : ", closed by two Escapes") +
                 (pointer_low ? ", pointer low" : ", pointer where the mark ended"));
    const size_t saved = test::occurrences(log(), "call save_history_entry");
    // Over the top rows, where the last overlay's darkening stayed.
    ASSERT_NO_FATAL_FAILURE(mark_loop(190));
    ASSERT_TRUE(test::wait_for(15s, [&] {
      return test::occurrences(log(), "call save_history_entry") > saved;
    })) << log();
    // The crop the model got: white under the veil in its left corners, outside
    // the loop (the stroke and its inside run elsewhere; the card, placed to
    // its right as it is taken from the screen, may shade its right edge).
    std::string crop;
    ASSERT_TRUE(test::wait_for(5s, [&] {
      crop = last_crop();
      return !crop.empty();
    }));
    const test::Decoded picture = test::decode_base64_png(crop);
    ASSERT_GT(picture.width, 8u);
    ASSERT_GT(picture.height, 8u);
    for (const uint32_t cy : {3u, picture.height - 4}) {
      const uint8_t* p = &picture.pixels[(size_t{cy} * picture.width + 3) * 4];
      const unsigned long seen =
          (static_cast<unsigned long>(p[0]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[2];
      EXPECT_TRUE(grey(seen, kVeiledWhite))
          << "the crop's corner 3," << cy << " is " << std::hex << seen;
      stale_crops += !grey(seen, kVeiledWhite);
    }
    // The hint fades out once the card shows (later on a loaded machine); one
    // left behind stays: the bottom rows must turn darkened white alone.
    std::string hint;
    test::wait_for(3s, [&] {
      hint = first_off_grey(screen_rows(kHeight - kBottomRows, kBottomRows), kHeight - kBottomRows,
                            kWidth, kDarkenedWhite);
      return hint.empty();
    });
    EXPECT_EQ(hint, "") << "the hint is left beside the card";
    hint_left += !hint.empty();

    if (by_shortcut)
      xdotool({"key", "alt+shift+s"});
    else
      xdotool({"key", "--delay", "20", "Escape", "Escape"});
    ASSERT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; })) << log();
    const std::pair<int, int> pointer = pointer_low ? std::pair{1000, 700} : std::pair{200, 310};
    if (pointer_low)
      xdotool({"mousemove", std::to_string(pointer.first), std::to_string(pointer.second)});
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
    }
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for_window_map(d, "Quorvane Overlay", 15s)) << log();
    // From the map on: the white desktop, or white under the veil.
    std::string early;
    for (auto until = std::chrono::steady_clock::now() + 1500ms;
         std::chrono::steady_clock::now() < until;)
      for (const auto& [px, py] : points) {
        const unsigned long p = pixel(px, py);
        if (p != 0xffffff && !grey(p, kVeiledWhite) && early.empty()) {
          char text[64];
          std::snprintf(text, sizeof text, "%d,%d: %06lx", px, py, p);
          early = text;
        }
      }
    std::this_thread::sleep_for(1500ms);
    const std::string later =
        first_off_grey(screen_rows(0, kHeight), 0, kWidth, kVeiledWhite, hint_or_dot(pointer));
    EXPECT_EQ(early, "") << "an early frame shows what the last overlay left";
    EXPECT_EQ(later, "") << "3 s on, the overlay shows what the last one left";
    stale_openings += !early.empty() || !later.empty();
    if (pointer_low) xdotool({"mousemove", "200", "300"});
    std::this_thread::sleep_for(300ms);
  }
  XCloseDisplay(d);
  std::cout << "openings with a stale pixel: " << stale_openings << " of " << kRounds
            << "; cards with the hint left: " << hint_left << " of " << kRounds
            << "; stale crop corners: " << stale_crops << " of " << 2 * kRounds << "\n";
  xdotool({"key", "Escape"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; }));
}

}  // namespace
}  // namespace qv
