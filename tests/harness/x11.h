#pragma once

// What a test asks the X server about the program's windows.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The windows the window manager manages (_NET_CLIENT_LIST).
  std::vector<Window> managed_windows();
  // The root's children, bottom to top: frames of managed windows and the
  // windows that bypass the window manager.
  std::vector<Window> top_level_windows();
  // The viewable top-level window titled `title` (directly, not inside a frame).
  std::optional<Window> top_level_titled(const std::string& title);
  bool override_redirect(Window w);
  // The window that has the keyboard focus.
  Window input_focus();
  // Managed windows of one process.
  std::vector<Window> windows_of(pid_t pid);
  std::string title(Window w);
  // The client area's size.
  std::pair<int, int> size(Window w);
  // The client area's top-left corner on the screen.
  std::pair<int, int> origin(Window w);
  // The smallest size the window asks the window manager for; none when it asks none.
  std::optional<std::pair<int, int>> min_size(Window w);
  bool viewable(Window w);
  pid_t pid(Window w);
  Window active_window();
  // Asks the window manager to close the window, as its close button does.
  void request_close(Window w);
  // What the client that made `w` holds in the X server now, counted by
  // resource type ("WINDOW", "PIXMAP", ...).
  std::map<std::string, long> resources_of(Window w);
  // Covers the screen's top-left `width` x `height` pixels with vertical bands
  // of `colors` (0xRRGGBB), equally wide, over every window mapped so far and
  // outside the window manager; it stays for as long as this client.
  Window cover_with_bands(int width, int height, const std::vector<unsigned long>& colors);

  // The windows over everything, outside the window manager (menus,
  // tooltips), that lie on the screen now, but those titled as in `except`. A
  // window mapped outside the screen (the program warms its paths with one)
  // is none of them.
  std::set<Window> popups_on_screen(const std::set<std::string>& except = {});

 private:
  Display* display_ = nullptr;
};

// Takes `display`'s events (it selected SubstructureNotify on the root) until a
// window named `name` is mapped; false when none is within `timeout`.
bool wait_for_window_map(Display* display, std::string_view name,
                         std::chrono::milliseconds timeout);

}  // namespace qv::test
