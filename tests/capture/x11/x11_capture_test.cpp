// The X11 services against a real server (Xvfb), with openbox where a window
// manager matters.

#include <gtest/gtest.h>
#include <unistd.h>

#include "capture/png_decode.h"
#include "commands/capture/screen_capture_commands.h"
#include "commands/capture/window_commands.h"
#include "lib/app_state.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_lookup.h"
#include "support/temp_dir.h"
#include "support/x11_fixture_picture.h"
#include "support/x11_harness.h"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv {
namespace {

using test::FixtureOptions;
using test::FixtureWindow;
using test::XvfbServer;

// The fixture's picture over `area` of a window at the screen's origin.
std::vector<uint8_t> fixture_rgba(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  // Rows run from top to bottom, four bytes a pixel in the order red, green, blue, alpha, so the
  // result compares directly with captured pixels and with decoded PNGs.
  std::vector<uint8_t> rgba;
  rgba.reserve(size_t{w} * h * 4);
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) {
      // The pixel is packed with red in bits 16 to 23: 0x40A0F0 becomes the bytes 40 A0 F0 FF.
      // Alpha is fixed at FF, so a capture that passed on the server's unused fourth byte would
      // fail the comparison.
      const uint32_t p = test::fixture_pixel(x, y);
      rgba.insert(rgba.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p), 0xFF});
    }
  return rgba;
}

// Runs each test once for each read-back method, on a server of its own. The members depend on
// their order: the window and the capture service need the running server, and since destruction
// goes backwards they are gone before it stops. The width is odd so that a scale of 2 does not
// divide it evenly.
class X11CaptureTest : public testing::TestWithParam<X11ScreenCapture::Method> {
 protected:
  XvfbServer server = XvfbServer::start(641, 480);
  // The window fills the whole screen, so each captured pixel has a known value. No window manager
  // runs here to move or frame it.
  FixtureWindow fixture{server,
                        FixtureOptions{.width = 641, .height = 480, .override_redirect = true}};
  X11ScreenCapture screens{server.display(), GetParam()};
  PngEncoderPool encoders;
  AppState state;
};

TEST_P(X11CaptureTest, CapturedMonitorEqualsTheFixturePicturePixelForPixel) {
  // Without this check, a service that settled on the other read-back would let the run pass under
  // the wrong name.
  ASSERT_EQ(screens.method(), GetParam());
  auto monitors = screens.enumerate_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const MonitorInfo& m = monitors->front();
  EXPECT_EQ(std::tie(m.x, m.y, m.width, m.height, m.scale_factor, m.is_primary),
            std::make_tuple(0, 0, 641u, 480u, 1.0f, m.is_primary));
  EXPECT_EQ(screens.enumerate_monitors()->front().id, m.id) << "ids are stable";

  for (int round = 0; round < 2; ++round) {  // the second reuses segment and buffers
    // This goes the whole way a command does: find the monitor by id, read it, encode it as PNG
    // and Base64. Decoding the answer again therefore checks the encoder along with the read-back.
    auto capture = capture_monitor(CaptureTools{screens, encoders}, m.id);
    ASSERT_TRUE(capture.has_value()) << capture.error();
    EXPECT_EQ(capture->width, 641u);
    EXPECT_EQ(capture->height, 480u);
    const test::Decoded png = test::decode_base64_png(capture->base64_image);
    EXPECT_TRUE(png.pixels == fixture_rgba(0, 0, 641, 480));
  }
}

TEST_P(X11CaptureTest, CropCapturesThatPartOfTheMonitor) {
  // Viewport half the monitor's size: ratio 2.
  auto answer = capture_screen(state, CaptureTools{screens, encoders},
                               CropParams{10.25, 3, 50.4, 20, 320.5, 240});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Doubled, the width 50.4 is 100.8 and comes out as 101, and the left edge 10.25 is 20.5 and
  // comes out as 21. Cutting off the decimals instead would give 100 and 20 and fail here.
  EXPECT_EQ((*answer)["width"], 101);
  EXPECT_EQ((*answer)["height"], 40);
  const test::Decoded png = test::decode_base64_png((*answer)["base64_image"].get<std::string>());
  EXPECT_TRUE(png.pixels == fixture_rgba(21, 6, 101, 40));

  // Past the bottom-right corner: cut at the edges.
  auto monitor = screens.enumerate_monitors()->front();
  auto cut = screens.capture_monitor_area(monitor, 600, 470, 100, 100);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  // The screen ends at 641 x 480, so of the 100 x 100 asked for at (600, 470) there remain 641 -
  // 600 = 41 columns and 480 - 470 = 10 rows.
  EXPECT_EQ(std::tie(cut->width, cut->height), std::make_tuple(41u, 10u));
  EXPECT_TRUE(cut->pixels == fixture_rgba(600, 470, 41, 10));
}

TEST_P(X11CaptureTest, GoneMonitorAndEmptyAreaFailWithTheServiceTexts) {
  MonitorInfo gone = screens.enumerate_monitors()->front();
  // Flipping the lowest bit gives an id different from that of the only monitor. The rest of the
  // description still fits that monitor, so the service has to look it up by id to fail.
  gone.id ^= 1;
  EXPECT_EQ(screens.capture_whole_monitor(gone),
            std::unexpected(std::string("Can't find a display by id ") + std::to_string(gone.id)));
  const MonitorInfo monitor = screens.enumerate_monitors()->front();
  // Columns run from 0 to 640, so an area starting at 641 has nothing left once it is cut at the
  // edge. That is an error, not an empty picture.
  EXPECT_EQ(screens.capture_monitor_area(monitor, 641, 0, 5, 5),
            std::unexpected(std::string("Area size is invalid")));
}

// On a desktop scaled 2x monitors are in the desktop's units, with the scale as
// their scale_factor, while captures keep every pixel.
TEST_P(X11CaptureTest, OnAScaledDesktopMonitorsAreInUnitsAndCapturesInPixels) {
  // The last argument supplies the desktop's scale; the fixture's own service is built without
  // one.
  X11ScreenCapture scaled{server.display(), GetParam(), [] { return 2u; }};
  const auto monitors = scaled.enumerate_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  const MonitorInfo& m = monitors->front();
  // Half of 641 is 320.5, and units are whole numbers, so the width is rounded down to 320.
  EXPECT_EQ(std::tie(m.x, m.y, m.width, m.height, m.scale_factor),
            std::make_tuple(0, 0, 320u, 240u, 2.0f));
  const auto whole = scaled.capture_whole_monitor(m);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // The size follows from the units, 320 x 2 = 640, so the screen's last column is not part of the
  // capture.
  EXPECT_EQ(std::tie(whole->width, whole->height), std::make_tuple(640u, 480u));
  EXPECT_TRUE(whole->pixels == fixture_rgba(0, 0, 640, 480));
  // A marked 30 x 20 at (10, 5) in units: 60 x 40 pixels from (20, 10).
  const auto area = scaled.capture_monitor_area(m, 10, 5, 30, 20);
  ASSERT_TRUE(area.has_value()) << area.error();
  EXPECT_EQ(std::tie(area->width, area->height), std::make_tuple(60u, 40u));
  EXPECT_TRUE(area->pixels == fixture_rgba(20, 10, 60, 40));
}

INSTANTIATE_TEST_SUITE_P(BothReadBacks, X11CaptureTest,
                         testing::Values(X11ScreenCapture::Method::kSharedMemory,
                                         X11ScreenCapture::Method::kGetImage),
                         [](const auto& info) {
                           // gtest would otherwise number the runs 0 and 1; the names show in a
                           // failure which read-back broke. They may hold only letters, digits and
                           // underscores.
                           return info.param == X11ScreenCapture::Method::kSharedMemory
                                      ? "SharedMemory"
                                      : "GetImage";
                         });

TEST(X11Cursor, PositionIsWherePointerWasMoved) {
  XvfbServer server = XvfbServer::start(320, 200);
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // With None as the source window the move happens wherever the pointer is now, and the target
  // counts from the root window's corner.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 123, 45);
  // The service asks over a connection of its own, so the server must have handled the move before
  // that question arrives.
  XSync(display, False);
  XCloseDisplay(display);
  X11ScreenCapture screens(server.display());
  EXPECT_EQ(screens.cursor_position(), (CursorPosition{123, 45}));
}

TEST(X11ActiveWindow, WithoutWindowManagerThereIsNone) {
  XvfbServer server = XvfbServer::start(320, 200);
  // The window is there so that the failure comes from the missing window manager and not from an
  // empty screen.
  FixtureWindow fixture(server, {});
  X11WindowLookup windows(server.display());
  EXPECT_EQ(get_active_window_info(windows),
            std::unexpected(std::string("Failed to get active window: ()")));
}

// A window of this test process itself.
class OwnWindow {
 public:
  OwnWindow(const XvfbServer& server, int x, int y)
      : display_(XOpenDisplay(server.display().c_str())) {
    // Override-redirect keeps the window manager from moving or framing the window, so it lies
    // exactly at the given position, 50 x 50. It is given no title, class or process id property.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, 50, 50, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(display_, window_);
    // Other connections can see the window from here on, so a test may look it up right after
    // construction.
    XSync(display_, False);
  }
  // The server destroys a client's windows when its connection closes, so the window needs no call
  // of its own.
  ~OwnWindow() { XCloseDisplay(display_); }

 private:
  Display* display_;
  Window window_ = 0;
};

// Runs each test under a real window manager on its own server. The XDG variables point into a
// fresh temporary directory, so that desktop entries installed on the machine cannot name a
// window. The lookup is built before the variables are set and before a test writes an entry, so
// the tests rely on it reading both when asked.
class X11WindowTest : public testing::Test {
 protected:
  // The root position of a client window's centre, wherever the manager put it.
  std::pair<int, int> centre_of(const FixtureWindow& fixture) {
    // Under a window manager the client sits inside a frame, and its own x and y count from that
    // frame. Translating a point of the client to the root gives the screen position whatever the
    // nesting: for a 300 x 200 client the point is (150, 100) inside it.
    Display* display = XOpenDisplay(server.display().c_str());
    int x = 0, y = 0;
    Window child = 0;
    XWindowAttributes attrs;
    XGetWindowAttributes(display, fixture.window(), &attrs);
    XTranslateCoordinates(display, fixture.window(), DefaultRootWindow(display), attrs.width / 2,
                          attrs.height / 2, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y};
  }
  void wait_until_active(const FixtureWindow& fixture) {
    // The window manager activates a new window some time after it is mapped, so this polls. A
    // failure here returns from this helper only; the calling test is marked failed but runs on.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window(server) == fixture.window(); }))
        << "the window manager did not activate the fixture";
  }

  XvfbServer server = XvfbServer::start(800, 600);
  test::Openbox openbox{server};
  X11WindowLookup windows{server.display()};
  test::TempDir data;
  test::ScopedEnv data_home{"XDG_DATA_HOME", (data.path() / "home").string()};
  test::ScopedEnv data_dirs{"XDG_DATA_DIRS", (data.path() / "dirs").string()};
};

TEST_F(X11WindowTest, WindowAtPointIsNamedByItsExecutableWithItsTitle) {
  // The dash and the omega do not exist in Latin-1, so the title survives only if it is read as
  // UTF-8.
  FixtureWindow fixture(server, {.title = "Fixtüre — Ωmega",
                                 .exe_name = "fixture-app",
                                 .x = 100,
                                 .y = 80,
                                 .width = 300,
                                 .height = 200});
  const auto [cx, cy] = centre_of(fixture);
  EXPECT_EQ(get_window_at_point(windows, cx + 0.4, cy - 0.4)->dump(),
            R"({"app_name":"fixture-app","title":"Fixtüre — Ωmega"})");
  // The manager's frame (title bar) above the client names the same window.
  EXPECT_EQ(get_window_at_point(windows, cx, cy - 100 - 5)->dump(),
            R"({"app_name":"fixture-app","title":"Fixtüre — Ωmega"})");
  // A corner of the 800 x 600 screen away from the fixture, where only the root window lies.
  EXPECT_EQ(get_window_at_point(windows, 790, 590),
            std::unexpected(std::string("No window at point")));
  // These values do not fit a 32-bit integer, and converting such a double directly is undefined
  // in C++. The lookup has to treat them as a point without a window.
  EXPECT_EQ(get_window_at_point(windows, -1e12, 1e12),
            std::unexpected(std::string("No window at point")));
}

// On a desktop scaled 2x a point is in the desktop's units.
TEST_F(X11WindowTest, OnAScaledDesktopPointsAreInUnits) {
  FixtureWindow fixture(
      server, {.exe_name = "fixture-app", .x = 100, .y = 80, .width = 300, .height = 200});
  const auto [cx, cy] = centre_of(fixture);
  X11WindowLookup scaled{server.display(), [] { return 2u; }};
  // Dividing by 2.0 keeps the half of an odd centre: 251 becomes 125.5 units, which scales back to
  // pixel 251.
  EXPECT_EQ((*get_window_at_point(scaled, cx / 2.0, cy / 2.0))["app_name"], "fixture-app");
  EXPECT_EQ(get_window_at_point(scaled, 790 / 2.0, 590 / 2.0),
            std::unexpected(std::string("No window at point")));
}

TEST_F(X11WindowTest, TheProgramsOwnWindowsAreRefused) {
  // This window belongs to another process; what sets it apart from the fixtures of the other
  // tests is its executable's name, here in capitals.
  FixtureWindow named(server,
                      {.exe_name = "QUORVANE", .x = 20, .y = 300, .width = 200, .height = 100});
  const auto [cx, cy] = centre_of(named);
  const auto own = std::unexpected(std::string("Own window at point"));
  EXPECT_EQ(get_window_at_point(windows, cx, cy), own);
  // The other case: a window of the very process that asks, whose executable has a different name.
  // The point is its centre, 25 pixels in from (600, 100).
  OwnWindow mine(server, 600, 100);
  EXPECT_EQ(get_window_at_point(windows, 625, 125), own);
}

// The screen's windows, topmost first, each as much of the screen as it covers
// (its frame included) and by its names; a minimised window is none of them.
TEST_F(X11WindowTest, TheWindowStackListsTheViewableWindowsWithFramesAndNames) {
  FixtureWindow editor(server, {.title = "Editor",
                                .wm_class = "xterm.XTerm",
                                .exe_name = "fixture-editor",
                                .x = 100,
                                .y = 80,
                                .width = 300,
                                .height = 200});
  // It overlaps the editor and is opened after it, so it is expected above the editor in the list.
  FixtureWindow vault(server, {.title = "Passwords.kdbx",
                               .wm_class = "keepassxc.KeePassXC",
                               .exe_name = "fixture-vault",
                               .x = 150,
                               .y = 100,
                               .width = 300,
                               .height = 200});
  OwnWindow mine(server, 700, 500);
  Display* display = XOpenDisplay(server.display().c_str());
  // The rectangle of the frame the window manager put around a client.
  auto frame_of = [&](Window client) {
    // Climbs from the client until the parent is the root; the window reached is the frame. Xlib
    // allocates the list of children on each query, so it is freed in each round and once more
    // after the last.
    Window w = client, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display, w, &root, &parent, &children, &count) && parent != root) {
      XFree(children);
      w = parent;
    }
    XFree(children);
    XWindowAttributes a;
    XGetWindowAttributes(display, w, &a);
    // The position from the server is the outer corner, but width and height leave out the border,
    // so it is added on both sides: x 100, width 300 and border 1 end at 402. Right and bottom are
    // the first column and row outside.
    return ScreenRect{a.x, a.y, a.x + a.width + 2 * a.border_width,
                      a.y + a.height + 2 * a.border_width};
  };
  const ScreenRect vault_frame = frame_of(vault.window()), editor_frame = frame_of(editor.window());
  EXPECT_LT(vault_frame.top, centre_of(vault).second - 100) << "the title bar is part of it";

  const WindowStack stack = read_window_stack(windows);
  // The window manager's own windows lie outside the screen.
  WindowStack on_screen;
  // A window that ends at or before column 0 or row 0 covers no pixel and is dropped.
  std::ranges::copy_if(stack, std::back_inserter(on_screen),
                       [](const FrozenWindow& w) { return w.rect.right > 0 && w.rect.bottom > 0; });
  const WindowStack want = {
      // Ours, outside the window manager: as the overlay.
      {{700, 500, 750, 550}, {"capture_x11_tests"}, true, true},
      {vault_frame, {"fixture-vault", "keepassxc", "KeePassXC"}, false, false},
      {editor_frame, {"fixture-editor", "xterm", "XTerm"}, false, false}};
  // Compares order, rectangles, names and flags at once. The names are the executable's, then the
  // two halves of the window class; our window has no class, so only the test binary's name is
  // left, and renaming that binary breaks this.
  EXPECT_EQ(on_screen, want);

  // Minimised, the vault is in the stack no more.
  XIconifyWindow(display, vault.window(), DefaultScreen(display));
  XSync(display, False);
  // Minimising is only a request to the window manager, which acts on it in its own time; the sync
  // above does not wait for that, so the stack is read again until the frame is gone.
  EXPECT_TRUE(test::wait_until([&] {
    const WindowStack now = read_window_stack(windows);
    return std::ranges::none_of(now, [&](const FrozenWindow& w) { return w.rect == vault_frame; });
  })) << "a minimised window is still listed";
  XCloseDisplay(display);
}

// A window manager may leave the active window's property on a window it hid.
TEST(X11ActiveWindow, AWindowNamedActiveButNotViewableIsNone) {
  XvfbServer server = XvfbServer::start(320, 200);
  FixtureWindow fixture(server, {.title = "Shown", .exe_name = "fixture-shown"});
  X11WindowLookup windows(server.display());
  Display* display = XOpenDisplay(server.display().c_str());
  // Created but never mapped, so it exists and has properties without being viewable.
  const Window hidden =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(display, hidden, "Quorvane");
  // Xlib takes properties of format 32 as an array of long, even where a long has 64 bits. A pid_t
  // passed here would be read past its end.
  const long pid = getpid();
  XChangeProperty(display, hidden, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // No window manager runs in this test, so it writes the root window's property itself, as a
  // manager would.
  auto name_active = [&](Window w) {
    const long id = static_cast<long>(w);
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(display, False);
  };
  name_active(hidden);
  EXPECT_EQ(get_active_window_info(windows),
            std::unexpected(std::string("Failed to get active window: ()")));
  name_active(fixture.window());
  // The same property now names a viewable window and is followed, so the failure above came from
  // the hidden window and not from the missing manager.
  EXPECT_EQ((*get_active_window_info(windows))["title"], "Shown");
  XDestroyWindow(display, hidden);
  XCloseDisplay(display);
}

TEST_F(X11WindowTest, ForegroundWindowIsNamedByItsDesktopEntry) {
  FixtureWindow fixture(
      server, {.title = "Report.txt — Fixtüre", .exe_name = "fixture-viewer", .x = 50, .y = 60});
  std::filesystem::create_directories(data.path() / "home/applications/org.example");
  // The entry lies in a subdirectory of applications, and its Exec line holds the fixture's path
  // followed by a field code, so the search has to descend and to match the program without its
  // arguments. The plain Name is expected, not the German one.
  test::write_text(
      data.path() / "home/applications/org.example/Viewer.desktop",
      "[Desktop Entry]\nType=Application\nName=Fixture Viewer\nName[de]=Betrachter\nExec=" +
          fixture.executable().string() + " %f\n");
  wait_until_active(fixture);
  EXPECT_EQ(get_active_window_info(windows)->dump(),
            R"({"app_name":"Fixture Viewer","title":"Report.txt — Fixtüre"})");
  const auto fg = windows.foreground_window();
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(fg->executable_path, fixture.executable().string());
  EXPECT_EQ(fg->process_id, static_cast<uint32_t>(fixture.pid()));
  // The outer rectangle holds the client's 200 x 150 and the frame around it.
  const auto [cx, cy] = centre_of(fixture);
  // The client's edges lie 100 and 75 pixels from its centre. The bounds are one-sided because the
  // frame's thickness is up to the window manager.
  EXPECT_LE(fg->x, cx - 100);
  EXPECT_LE(fg->y, cy - 75);
  EXPECT_GE(fg->x + fg->width, cx + 100);
  EXPECT_GE(fg->y + fg->height, cy + 75);
}

TEST_F(X11WindowTest, ForegroundNameFallsBackToWindowClassThenFileStem) {
  {
    // The block ends this fixture before the next one opens, so the two never compete for being
    // active. No desktop entry exists in this test, so the name comes from the class half of the
    // window class.
    FixtureWindow fixture(server, {.wm_class = "fixture.FixtureClass", .exe_name = "fixture-a"});
    wait_until_active(fixture);
    EXPECT_EQ((*get_active_window_info(windows))["app_name"], "FixtureClass");
  }
  // With an empty class the file name is left, and only its last extension goes: tool.v2.bin gives
  // tool.v2.
  FixtureWindow fixture(server, {.wm_class = "", .exe_name = "tool.v2.bin"});
  wait_until_active(fixture);
  EXPECT_EQ((*get_active_window_info(windows))["app_name"], "tool.v2");
}

TEST_F(X11WindowTest, ForegroundTitleIsCutTo254Utf16Units) {
  // 253 units, then a character of two units that does not fit whole.
  const std::string title = std::string(253, 'a') + "\xF0\x9F\x98\x80" + "tail";
  FixtureWindow fixture(server, {.title = title, .exe_name = "fixture-long"});
  wait_until_active(fixture);
  // The emoji takes units 254 and 255, so the cut leaves only its first half. Half a surrogate
  // pair is no character and turns into U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ((*get_active_window_info(windows))["title"], std::string(253, 'a') + "\xEF\xBF\xBD");
  // The window-at-point lookup keeps the whole title.
  const auto [cx, cy] = centre_of(fixture);
  EXPECT_EQ((*get_window_at_point(windows, cx, cy))["title"], title);
}

}  // namespace
}  // namespace qv
