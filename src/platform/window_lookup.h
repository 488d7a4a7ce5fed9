#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The top-level window under a point.
struct PointWindow {
  std::string title;        // UTF-8; empty when the window has none
  uint32_t process_id = 0;  // 0 when it cannot be found
  // What the window system calls the window's application (on X11 the two
  // names of WM_CLASS); empty when it says nothing.
  std::vector<std::string> app_ids = {};
};

// A viewable top-level window as the window stack lists it.
struct StackedWindow {
  // What it covers on the screen, in pixels of the root window: the window
  // manager's frame and the border included.
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  uint32_t process_id = 0;                // 0 when it cannot be found
  std::vector<std::string> app_ids = {};  // as PointWindow's
  // Placed by its program, outside any window manager: menus, tooltips, and
  // the overlay.
  bool bypasses_manager = false;
};

// The window in the foreground, as the foreground lookup yields it.
struct ForegroundWindow {
  std::string title;                           // at most 254 UTF-16 units
  std::string app_name;                        // the program's descriptive name
  double x = 0, y = 0, width = 0, height = 0;  // the window's outer rectangle
  std::string executable_path;
  uint32_t process_id = 0;
  uint64_t window_id = 0;
};

// Windows and their programs. Implementations may be called from any thread;
// a window may vanish between two calls.
class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  // The top-level window that holds the point; none over bare desktop.
  virtual std::optional<PointWindow> top_level_window_at(int32_t x, int32_t y) = 0;
  // The executable file of a process; none when it cannot be read.
  virtual std::optional<std::string> executable_path(uint32_t process_id) = 0;
  virtual uint32_t own_process_id() = 0;
  // Every viewable top-level window, topmost first; empty when none can be read.
  virtual std::vector<StackedWindow> window_stack() = 0;
  // Fails, without detail, when there is no viewable foreground window or its
  // rectangle or its program cannot be read.
  virtual std::optional<ForegroundWindow> foreground_window() = 0;
};

}  // namespace qv
