// The X11 shortcut service against a real server: grabs, conflicts with other
// clients, the lock keys, and one press per hold.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/x11_global_shortcuts.h"
#include "support/x11_harness.h"

// After gtest: Xlib's macros would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

class X11Shortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::XvfbServer(test::XvfbServer::start(640, 480));
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    other_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    (void)service.unregister_all();
    XCloseDisplay(other_);
  }

  // Runs the main loop a while so that the grabbed keys reach the service.
  void pump(std::chrono::milliseconds how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, sym), down ? True : False, 0);
    XFlush(other_);
  }
  void press_alt_shift_s(std::chrono::milliseconds hold = 0ms) {
    key(XK_Alt_L, true);
    key(XK_Shift_L, true);
    key(XK_s, true);
    if (hold > 0ms) pump(hold);
    key(XK_s, false);
    key(XK_Shift_L, false);
    key(XK_Alt_L, false);
  }

  static test::XvfbServer* server_;
  Display* other_ = nullptr;
  X11GlobalShortcuts service;
  std::vector<ShortcutState> events;
  ShortcutHandler record = [this](const Accelerator&, ShortcutState s) { events.push_back(s); };
};

test::XvfbServer* X11Shortcuts::server_ = nullptr;

const Accelerator kAltShiftS{kModAlt | kModShift, "S"};

TEST_F(X11Shortcuts, APressAndAReleaseWhateverTheLockKeys) {
  ASSERT_TRUE(service.register_shortcut(kAltShiftS, record));
  press_alt_shift_s();
  pump(200ms);
  EXPECT_EQ(events, (std::vector{ShortcutState::kPressed, ShortcutState::kReleased}));
  EXPECT_NE(service.last_press_time(), 0u);

  for (KeySym lock : {XK_Num_Lock, XK_Caps_Lock}) {
    events.clear();
    key(lock, true);
    key(lock, false);
    press_alt_shift_s();
    key(lock, true);
    key(lock, false);
    pump(200ms);
    EXPECT_EQ(events, (std::vector{ShortcutState::kPressed, ShortcutState::kReleased})) << lock;
  }

  events.clear();
  key(XK_s, true);  // without the modifiers: not ours
  key(XK_s, false);
  pump(100ms);
  EXPECT_TRUE(events.empty());
}

TEST_F(X11Shortcuts, HoldingTheKeysGivesOnePress) {
  XkbSetDetectableAutoRepeat(other_, True, nullptr);
  XAutoRepeatOn(other_);
  ASSERT_TRUE(service.register_shortcut(kAltShiftS, record));
  press_alt_shift_s(1500ms);
  pump(200ms);
  EXPECT_EQ(events, (std::vector{ShortcutState::kPressed, ShortcutState::kReleased}));
}

TEST_F(X11Shortcuts, ACombinationHeldElsewhereIsRefusedAndFreedOnUnregister) {
  const KeyCode s = XKeysymToKeycode(other_, XK_s);
  XGrabKey(other_, s, ShiftMask | Mod1Mask, DefaultRootWindow(other_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other_, False);
  auto refused = service.register_shortcut(kAltShiftS, record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the combination is held by another program");
  XUngrabKey(other_, s, ShiftMask | Mod1Mask, DefaultRootWindow(other_));
  XSync(other_, False);

  ASSERT_TRUE(service.register_shortcut(kAltShiftS, record));
  ASSERT_TRUE(service.unregister_all());
  press_alt_shift_s();
  pump(200ms);
  EXPECT_TRUE(events.empty()) << "unregistered: no handler runs";
  // Freed: another client may take it now.
  static int error_code;
  error_code = 0;
  auto* previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) -> int {
    error_code = e->error_code;
    return 0;
  });
  XGrabKey(other_, s, ShiftMask | Mod1Mask, DefaultRootWindow(other_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other_, False);
  XSetErrorHandler(previous);
  EXPECT_EQ(error_code, 0);
}

// A key that a press's handler catches is its own from then on, whatever the
// modifiers held, even when it was pressed right behind the combination, before
// the handler ran: the window with the keyboard never gets it. Let go, it is
// the window's again; a press caught before, still queued, is the catcher's.
TEST_F(X11Shortcuts, AKeyAPressCatchesIsItsOwnEvenRightBehindThePress) {
  // Another client's window, with the keyboard.
  const Window beneath =
      XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(other_, beneath, KeyPressMask | StructureNotifyMask);
  XMapWindow(other_, beneath);
  for (XEvent e; XWindowEvent(other_, beneath, StructureNotifyMask, &e), e.type != MapNotify;) {
  }
  XSetInputFocus(other_, beneath, RevertToParent, CurrentTime);
  XSync(other_, False);
  auto escapes_beneath = [&] {
    int n = 0;
    XSync(other_, False);
    for (XEvent e; XCheckWindowEvent(other_, beneath, KeyPressMask, &e);)
      n += XLookupKeysym(&e.xkey, 0) == XK_Escape;
    return n;
  };

  int caught = 0;
  ASSERT_TRUE(service.register_shortcut(kAltShiftS, [&](const Accelerator&, ShortcutState s) {
    if (s != ShortcutState::kPressed) return;
    EXPECT_TRUE(service.catch_key("Escape", [&] { ++caught; }));
  }));
  // Escape at once behind the combination, before the loop ran the handler.
  press_alt_shift_s();
  key(XK_Escape, true);
  key(XK_Escape, false);
  pump(300ms);
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(escapes_beneath(), 0);

  for (KeySym held : {XK_Shift_L, XK_Control_L, XK_Alt_L}) {
    key(held, true);
    key(XK_Escape, true);
    key(XK_Escape, false);
    key(held, false);
  }
  pump(300ms);
  EXPECT_EQ(caught, 4) << "whatever the modifiers held";
  EXPECT_EQ(escapes_beneath(), 0);

  // Pressed, then let go before the loop got to the press.
  key(XK_Escape, true);
  key(XK_Escape, false);
  XSync(other_, False);
  std::this_thread::sleep_for(100ms);
  service.release_key("Escape");
  EXPECT_EQ(caught, 5) << "the press caught before the release";
  pump(200ms);
  EXPECT_EQ(caught, 5);

  key(XK_Escape, true);
  key(XK_Escape, false);
  pump(300ms);
  EXPECT_EQ(caught, 5);
  EXPECT_EQ(escapes_beneath(), 1) << "let go, the key is the window's";
  XDestroyWindow(other_, beneath);
}

// Another program that holds the key with some modifiers keeps it with those;
// the key is caught with every other set a user may hold.
TEST_F(X11Shortcuts, AKeyHeldElsewhereWithSomeModifiersIsCaughtWithTheRest) {
  const KeyCode escape = XKeysymToKeycode(other_, XK_Escape);
  XGrabKey(other_, escape, ControlMask, DefaultRootWindow(other_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other_, False);
  int caught = 0;
  ASSERT_TRUE(service.catch_key("Escape", [&] { ++caught; }));
  auto escape_with = [&](KeySym held) {
    if (held) key(held, true);
    key(XK_Escape, true);
    key(XK_Escape, false);
    if (held) key(held, false);
  };
  for (KeySym held : {KeySym(0), KeySym(XK_Shift_L), KeySym(XK_Alt_L)}) escape_with(held);
  pump(300ms);
  EXPECT_EQ(caught, 3);

  escape_with(XK_Control_L);
  pump(300ms);
  EXPECT_EQ(caught, 3);
  int theirs = 0;
  XSync(other_, False);
  for (XEvent e; XCheckTypedEvent(other_, KeyPress, &e);) theirs += e.xkey.keycode == escape;
  EXPECT_EQ(theirs, 1) << "Ctrl+Escape is the other program's";
  service.release_key("Escape");
  XUngrabKey(other_, escape, ControlMask, DefaultRootWindow(other_));
  XSync(other_, False);
}

}  // namespace
}  // namespace qv
