#pragma once

#include <string>

#include "platform/linux/x11_connection.h"
#include "platform/window_lookup.h"

namespace qv {

// Windows of an X server: the window at a point from the stacking order of the
// root's children (the client window inside a window manager's frame), the
// foreground window from _NET_ACTIVE_WINDOW when it is viewable, processes from XRes (else
// _NET_WM_PID) and /proc.
class X11WindowLookup : public WindowLookup {
 public:
  // Points and rectangles are in the desktop's units, as monitors are.
  explicit X11WindowLookup(std::string display_name = {}, DesktopScale scale = {});

  std::optional<PointWindow> top_level_window_at(int32_t x, int32_t y) override;
  std::optional<std::string> executable_path(uint32_t process_id) override;
  uint32_t own_process_id() override;
  std::vector<StackedWindow> window_stack() override;
  std::optional<ForegroundWindow> foreground_window() override;

 private:
  // The windows at the point, topmost first, at most `limit` of them.
  std::vector<PointWindow> windows_at(int32_t x, int32_t y, size_t limit);

  X11Connection connection_;
  DesktopScale scale_;
};

}  // namespace qv
