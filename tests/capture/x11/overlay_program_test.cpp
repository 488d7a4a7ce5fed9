// The capture shortcut in the real program: the overlay opens over the
// monitor under the pointer, closes on the next press, and survives a hold,
// quick presses and storms of them; a click gives it the keyboard back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "harness/desktop.h"
#include "harness/tray_host.h"
#include "harness/x11.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

class OverlayProgram : public ::testing::Test {
 protected:
  // `tracing`: the program stamps its stages, and the web views it holds.
  void start(int scale = 1, bool tracing = false, const char* binary = QV_PROGRAM) {
    test::Process::Options o;
    o.argv = {binary};
    o.env = desktop.env();
    o.env["GDK_SCALE"] = std::to_string(scale);
    if (tracing) o.env["QV_TRACE"] = "1";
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

  // `n` presses of Alt+Shift+S, one every `every`, on a fixed schedule.
  void press_shortcut(int n, std::chrono::milliseconds every) {
    Display* d = XOpenDisplay(desktop.display().c_str());
    ASSERT_NE(d, nullptr);
    const KeyCode keys[] = {XKeysymToKeycode(d, XK_Alt_L), XKeysymToKeycode(d, XK_Shift_L),
                            XKeysymToKeycode(d, XK_s)};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_until(start + i * every);
      for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, 0);
      for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
        XTestFakeKeyEvent(d, *k, False, 0);
      XFlush(d);
    }
    XSync(d, False);
    XCloseDisplay(d);
  }

  std::optional<Window> overlay() { return x.top_level_titled("Quorvane Overlay"); }
  // Overlay windows built, shown or not.
  size_t overlays_built() {
    size_t n = 0;
    for (Window w : x.top_level_windows()) n += x.title(w) == "Quorvane Overlay";
    return n;
  }
  // The web views the program holds, from its last stamp.
  std::string views() {
    const std::string text = log();
    const size_t at = text.rfind(" views ");
    return at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at) - at - 7);
  }
  // Waits until no overlay is built and the views stamp has not moved for 3 s.
  bool settled() {
    std::string last = views();
    auto since = std::chrono::steady_clock::now();
    return test::wait_for(60s, [&] {
      const std::string now = views();
      if (now != last || overlays_built() != 0) {
        last = now;
        since = std::chrono::steady_clock::now();
      }
      return !now.empty() && std::chrono::steady_clock::now() - since >= 3s;
    });
  }
  bool overlay_shown() { return overlay().has_value(); }
  void first_frame_holds_the_veiled_picture(int scale, const char* binary = QV_PROGRAM);

  // The top-most viewable window.
  Window top() {
    const auto windows = x.top_level_windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (x.viewable(*it)) return *it;
    return 0;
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
  // Over everything at once, without the window manager: out of its lists.
  EXPECT_TRUE(x.override_redirect(w));
  EXPECT_EQ(top(), w);
  const auto managed = x.managed_windows();
  EXPECT_EQ(std::find(managed.begin(), managed.end(), w), managed.end());
  const auto state = wm_state(desktop.display(), w);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  EXPECT_TRUE(test::wait_for(5s, [&] { return x.input_focus() == w; }))
      << "the overlay takes the focus";

  const std::string opened = log();
  EXPECT_NE(opened.find("[Quorvane] cursor_position = (x: 300.0, y: 200.0)\n"), std::string::npos)
      << opened;
  EXPECT_NE(opened.find("[Quorvane] primary_scale=1\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("logical_cursor=(300.0,200.0) rect=(0,0,1280,800)\n"), std::string::npos)
      << opened;

  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay(); }));
  EXPECT_EQ(test::occurrences(log(), "cursor_position"), 1u) << "the closing press opens nothing";

  // Held for 1.5 s: one press, one opening.
  xdotool({"keydown", "alt+shift+s"});
  std::this_thread::sleep_for(1500ms);
  xdotool({"keyup", "alt+shift+s"});
  ASSERT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(test::occurrences(log(), "cursor_position"), 2u) << log();
  EXPECT_TRUE(overlay_shown());

  // Escape on the page closes through close_overlay; the next press opens again.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(test::wait_for(5s, [&] { return !overlay(); }));
  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  EXPECT_EQ(test::occurrences(log(), "cursor_position"), 3u) << log();
  EXPECT_TRUE(program->running());
}

// The frozen picture is on the screen from the overlay's first frame on, under
// its veil: sampled from the moment the window is mapped, a point shows the live
// desktop or the veiled picture, never black, and the veiled picture first; at
// the first opening after the start and at a later one over another desktop,
// on a plain desktop and on one scaled 2x, where the overlay still covers
// exactly the screen.
TEST_F(OverlayProgram, TheFirstFrameAlreadyHoldsTheVeiledPicture) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE("GDK_SCALE=" + std::to_string(scale));
    program.reset();
    first_frame_holds_the_veiled_picture(scale);
  }
}

void OverlayProgram::first_frame_holds_the_veiled_picture(int scale, const char* binary) {
  start(scale, false, binary);
  Display* d = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  // A desktop of four coloured bands over everything, the program's window
  // included; another for the later opening, which must show nothing of the last.
  const std::vector<unsigned long> first_bands = {0x40a0f0, 0xe08040, 0x60c060, 0xc0c0c0};
  std::vector<unsigned long> bands = first_bands;
  Window cover = x.cover_with_bands(1280, 800, bands);

  auto pixel = [&](int px, int py) {
    XImage* image = XGetImage(d, root, px, py, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image) XDestroyImage(image);
    return p;
  };
  // Away from the hint at the bottom and from the pointer.
  const std::pair<int, int> points[] = {{100, 100}, {500, 150}, {900, 250}, {1200, 300}};
  ASSERT_TRUE(test::wait_for(5s, [&] { return pixel(100, 100) == bands[0]; }));
  auto veiled = [](unsigned long live, unsigned long seen) {
    for (int shift : {0, 8, 16}) {
      const double want = ((live >> shift) & 0xFF) * (1 - 0.35);
      if (std::abs(static_cast<double>((seen >> shift) & 0xFF) - want) > 2) return false;
    }
    return true;
  };

  XSelectInput(d, root, SubstructureNotifyMask);
  xdotool({"mousemove", "640", "600"});
  // The first opening after the start, then a later one, whose view was made
  // between the presses.
  for (const char* opening : {"first", "later"}) {
    SCOPED_TRACE(std::string(opening) + " opening");
    if (opening == std::string("later")) {
      XDestroyWindow(d, cover);
      bands.assign(first_bands.rbegin(), first_bands.rend());
      cover = x.cover_with_bands(1280, 800, bands);
      ASSERT_TRUE(test::wait_for(5s, [&] { return pixel(100, 100) == bands[0]; }));
    }
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for_window_map(d, "Quorvane Overlay", 15s)) << log();

    std::map<int, std::vector<unsigned long>> seen;
    for (auto until = std::chrono::steady_clock::now() + 2s;
         std::chrono::steady_clock::now() < until;)
      for (size_t i = 0; i < std::size(points); ++i)
        seen[i].push_back(pixel(points[i].first, points[i].second));
    for (size_t i = 0; i < std::size(points); ++i) {
      const unsigned long live = bands[points[i].first / 320];
      const auto& samples = seen[i];
      const auto changed =
          std::find_if(samples.begin(), samples.end(), [&](unsigned long p) { return p != live; });
      ASSERT_NE(changed, samples.end()) << "the overlay never showed at point " << i;
      EXPECT_TRUE(veiled(live, *changed))
          << std::hex << "point " << i << " first showed " << *changed << " over " << live;
      for (unsigned long p : samples)
        EXPECT_TRUE(p == live || veiled(live, p))
            << std::hex << "point " << i << " showed " << p << " over " << live;
    }
    const Window w = *overlay();
    EXPECT_EQ(x.size(w), (std::pair<int, int>{1280, 800}));
    // Closed by the next press, before the next opening.
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for(5s, [&] { return !overlay(); }));
    ASSERT_TRUE(test::wait_for(5s, [&] { return pixel(100, 100) == bands[0]; }));
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  XDestroyWindow(d, cover);
  XCloseDisplay(d);
}

// Over a monitor the capture cannot read, the overlay still shows the desktop
// under its veil, copied by its window, never a clear window showing black.
TEST_F(OverlayProgram, AMonitorTheCaptureCannotReadStillShowsTheVeiledDesktop) {
  first_frame_holds_the_veiled_picture(1, QV_UNREADABLE_MONITOR_PROGRAM);
  EXPECT_EQ(log().find("Failed to open overlay"), std::string::npos) << log();
}

// The overlay bypasses the window manager, which therefore never hands it the
// keyboard back: once another window took it, a click on the overlay does,
// and Escape then closes it.
TEST_F(OverlayProgram, AClickGivesTheOverlayTheKeyboardBackOnceAnotherWindowTookIt) {
  test::TrayHost tray(desktop.bus_address());
  start();
  const auto icons = tray.wait_for_icons(1, 30s);
  ASSERT_FALSE(icons.empty());
  const Window main = x.windows_of(program->pid()).at(0);
  x.request_close(main);
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x.viewable(main); }));

  Display* other = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(other, nullptr);
  for (const std::string taker : {"the main window, shown from the tray", "a new window"}) {
    SCOPED_TRACE(taker);
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for(15s, [&] { return overlay() && x.input_focus() == *overlay(); }))
        << log();
    const Window w = *overlay();
    Window window = 0;
    if (taker == "a new window") {
      window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 300, 200, 0, 0, 0);
      XMapWindow(other, window);
      XSync(other, False);
      ASSERT_TRUE(test::wait_for(10s, [&] { return x.viewable(window); }));
      XSetInputFocus(other, window, RevertToParent, CurrentTime);
      XSync(other, False);
    } else {
      ASSERT_TRUE(tray.choose(icons[0], "Show Quorvane"));
    }
    ASSERT_TRUE(test::wait_for(10s, [&] { return x.input_focus() != w; }));
    // Away from the window that took the keyboard, which lies at the top left
    // or in the middle.
    xdotool({"mousemove", "1200", "760", "click", "1"});
    EXPECT_TRUE(test::wait_for(5s, [&] { return x.input_focus() == w; }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(test::wait_for(5s, [&] { return !overlay(); })) << "Escape reached the overlay";
    if (window) XDestroyWindow(other, window);
    XSync(other, False);
  }
  XCloseDisplay(other);
  EXPECT_TRUE(program->running());
}

// Two presses in quick succession make one opening at most, and leave one
// shown overlay or none; the next press finds the flag as the screen shows it:
// it closes the overlay that is there, or opens one.
TEST_F(OverlayProgram, TwoQuickPressesLeaveOneOverlayOrNoneAndTheNextPressAgrees) {
  start();
  xdotool({"mousemove", "600", "400"});
  size_t openings = 0;
  for (int gap : {20, 20, 5, 60, 150}) {
    SCOPED_TRACE("presses " + std::to_string(gap) + " ms apart");
    press_shortcut(2, std::chrono::milliseconds(gap));
    std::this_thread::sleep_for(2s);
    const size_t built = overlays_built();
    ASSERT_LE(built, 1u);
    if (built == 1) {
      EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); }))
          << "a built overlay is shown";
    }
    EXPECT_LE(test::occurrences(log(), "cursor_position"), openings + 1) << "one opening at most";
    openings = test::occurrences(log(), "cursor_position");

    xdotool({"key", "alt+shift+s"});
    if (built == 1) {
      EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; }));
    } else {
      EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
      xdotool({"key", "alt+shift+s"});
      EXPECT_TRUE(test::wait_for(5s, [&] { return overlays_built() == 0; }));
    }
    openings = test::occurrences(log(), "cursor_position");
  }
  EXPECT_TRUE(program->running());
}

// A storm of presses leaves the program as it found it: the same web views
// and the same windows and pixmaps in the X server, once it is idle again.
TEST_F(OverlayProgram, AStormOfPressesLeavesTheViewsAndWindowsItFound) {
  start(1, true);
  xdotool({"mousemove", "600", "400"});
  ASSERT_TRUE(settled()) << log();
  const Window main = x.windows_of(program->pid()).at(0);
  const std::string views_before = views();
  const auto held_before = x.resources_of(main);
  ASSERT_GT(held_before.at("WINDOW"), 0);

  press_shortcut(400, 5ms);
  // The last press may leave it open, or opening: once it shows, one more closes it.
  std::this_thread::sleep_for(2s);
  if (test::wait_for(8s, [&] { return overlay_shown(); })) xdotool({"key", "alt+shift+s"});
  ASSERT_TRUE(settled()) << log();

  EXPECT_EQ(views(), views_before);
  const auto held_after = x.resources_of(main);
  for (const char* kind : {"WINDOW", "PIXMAP"}) {
    EXPECT_EQ(held_after.count(kind) ? held_after.at(kind) : 0,
              held_before.count(kind) ? held_before.at(kind) : 0)
        << kind;
  }
  EXPECT_GT(test::occurrences(log(), "cursor_position"), 0u);
  EXPECT_TRUE(program->running());
}

// Each overlay takes the view the last one left, with its page: no web view is
// made or let go and no page loaded again while overlays open and close, and
// every opening still runs its page (the page shows its window, and Escape on
// it closes it).
TEST_F(OverlayProgram, EachOverlayUsesTheViewTheLastOneLeft) {
  start(1, true);
  xdotool({"mousemove", "600", "400"});
  ASSERT_TRUE(settled()) << log();
  size_t views_stamped = 0;
  for (int opening = 0; opening < 4; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    xdotool({"key", "alt+shift+s"});
    ASSERT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(test::wait_for(5s, [&] { return !overlay(); })) << log();
    // The first takes the view made ahead at the start; the rest take their own.
    if (opening == 0) {
      ASSERT_TRUE(settled()) << log();
      views_stamped = test::occurrences(log(), " views ");
    }
  }
  ASSERT_TRUE(settled()) << log();
  EXPECT_EQ(test::occurrences(log(), " views "), views_stamped) << log();
  EXPECT_EQ(test::occurrences(log(), "page overlay committed"), 1u) << log();
  EXPECT_EQ(test::occurrences(log(), "page overlay reopened"), 3u) << log();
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
