// The capture shortcut in the real program: the overlay opens over the
// monitor under the pointer, closes on the next press, and survives a hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "harness/desktop.h"
#include "harness/x11.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class OverlayProgram : public ::testing::Test {
 protected:
  void start() {
    test::Process::Options o;
    o.argv = {QV_PROGRAM};
    o.env = desktop.env();
    o.stderr_file = dir / "stderr";
    program.emplace(o);
    ASSERT_TRUE(test::wait_for(30s, [&] { return !x.windows_of(program->pid()).empty(); }))
        << log();
  }
  void TearDown() override {
    if (HasFailure())
      desktop.screenshot(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::string log() { return test::read_text(dir / "stderr"); }

  void xdotool(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop.env();
    test::Process p(o);
    ASSERT_EQ(p.wait(10s), 0);
  }

  std::optional<Window> overlay() {
    for (Window w : x.managed_windows())
      if (x.title(w) == "Quorvane Overlay") return w;
    return std::nullopt;
  }
  bool overlay_shown() {
    auto w = overlay();
    return w && x.viewable(*w);
  }

  test::Desktop desktop{test::Desktop::Options{1280, 800, true}};
  test::XClient x{desktop.display()};
  test::TempDir dir;
  std::optional<test::Process> program;
};

// The window's _NET_WM_STATE atoms, by name.
std::vector<std::string> wm_state(const std::string& display_name, Window w) {
  Display* d = XOpenDisplay(display_name.c_str());
  std::vector<std::string> names;
  Atom type;
  int format;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &n, &left, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return names;
}

TEST_F(OverlayProgram, PressOpensOverTheMonitorAndTheNextPressCloses) {
  start();
  xdotool({"mousemove", "300", "200"});
  xdotool({"key", "alt+shift+s"});
  ASSERT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  const Window w = *overlay();
  EXPECT_EQ(x.size(w), (std::pair<int, int>{1280, 800}));
  Window child;
  int ox = -1, oy = -1;
  {
    Display* d = XOpenDisplay(desktop.display().c_str());
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);
    XCloseDisplay(d);
  }
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(oy, 0);
  const auto state = wm_state(desktop.display(), w);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_TRUE(test::wait_for(5s, [&] { return x.active_window() == w; }))
      << "the overlay takes the focus";

  const std::string opened = log();
  EXPECT_NE(opened.find("[Quorvane] cursor_position = (x: 300.0, y: 200.0)\n"), std::string::npos)
      << opened;
  EXPECT_NE(opened.find("[Quorvane] primary_scale=1\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("logical_cursor=(300.0,200.0) rect=(0,0,1280,800)\n"), std::string::npos)
      << opened;

  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay(); }));
  EXPECT_EQ(count(log(), "cursor_position"), 1u) << "the closing press opens nothing";

  // Held for 1.5 s: one press, one opening.
  xdotool({"keydown", "alt+shift+s"});
  std::this_thread::sleep_for(1500ms);
  xdotool({"keyup", "alt+shift+s"});
  ASSERT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count(log(), "cursor_position"), 2u) << log();
  EXPECT_TRUE(overlay_shown());

  // Escape on the page closes through close_overlay; the next press opens again.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(test::wait_for(5s, [&] { return !overlay(); }));
  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  EXPECT_EQ(count(log(), "cursor_position"), 3u) << log();
  EXPECT_TRUE(program->running());
}

TEST_F(OverlayProgram, AShortcutHeldByAnotherProgramLeavesTheProgramRunning) {
  // Another client holds Alt+Shift+S (with and without NumLock) before the start.
  Display* other = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(other, nullptr);
  const KeyCode s = XKeysymToKeycode(other, XStringToKeysym("s"));
  for (unsigned int locks :
       {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
    XGrabKey(other, s, ShiftMask | Mod1Mask | locks, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
  XSync(other, False);

  start();
  ASSERT_TRUE(test::wait_for(30s, [&] {
    return log().find("capture shortcut") != std::string::npos;
  })) << log();
  EXPECT_NE(log().find("[Quorvane] capture shortcut \"Alt+Shift+S\" not registered: the "
                       "combination is held by another program\n"),
            std::string::npos)
      << log();
  xdotool({"key", "alt+shift+s"});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(overlay());
  EXPECT_TRUE(program->running());
  XCloseDisplay(other);
}

}  // namespace
}  // namespace qv
