// The overlay's keys and right clicks in the real program under Xvfb and
// openbox, whatever its page is doing. With a hostile answer on its card (10 MB
// in one piece, 1,000,000 short lines, an endless stream of 64 KB pieces, from
// a hosted service on 127.0.0.1), Escape closes the overlay and the next one
// opens; Escape right behind the shortcut closes the opening; Escape with a
// card on view dismisses the card first; a right click on the overlay opens no
// menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/desktop.h"
#include "harness/x11.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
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
  void mark_loop() {
    const char* points[][2] = {{"250", "210"}, {"350", "200"}, {"450", "210"}, {"500", "300"},
                               {"450", "390"}, {"350", "400"}, {"250", "390"}, {"200", "310"}};
    const size_t analyses = test::occurrences(log(), "call analyze_with_claude");
    xdotool({"mousemove", "200", "300"});
    xdotool({"mousedown", "1"});
    for (const auto& p : points) xdotool({"mousemove", p[0], p[1]});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(test::wait_for(
        20s, [&] { return test::occurrences(log(), "call analyze_with_claude") > analyses; }))
        << "the mark started no analysis\n"
        << log();
  }

  test::Desktop desktop{test::Desktop::Options{1280, 800, true}};
  test::XClient x{desktop.display()};
  std::optional<test::Process> program;
};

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

}  // namespace
}  // namespace qv
