#pragma once

// The program's windows as commands and tasks see them: requests by label,
// from any thread, carried out by the framework on the event loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/rgba_image.h"

namespace qv {

struct WindowSpec {
  std::string label;
  std::string page;  // an app page, e.g. "overlay.html"
  std::string title;
  std::optional<int> x;  // outer position and inner size, logical units;
  std::optional<int> y;  // no position: the window manager places the window
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;
  bool skip_taskbar = false;
  // Shown at once over everything, without the window manager.
  bool bypass_window_manager = false;
  // Shows the screen beneath the window as it is when the window is built,
  // under a veil of black of this opacity, from the window's first frame on;
  // the window is not built when the screen cannot be copied.
  std::optional<double> frozen_screen_veil;
  // The same screen in memory, unveiled, when the caller holds it: the page is
  // given it rather than a copy read back from the display.
  std::shared_ptr<const RgbaImage> frozen_screen_pixels;
  // The row of it, in pixels from the window's top, the page needs first: the
  // pointer's.
  std::optional<int> frozen_screen_first_row;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  // Waits for the outcome. `on_destroyed` runs on the event loop once the
  // window is gone, whatever closed it.
  virtual std::expected<void, std::string> build_window(const WindowSpec& spec,
                                                        std::function<void()> on_destroyed) = 0;
  // Posts the close; does not wait for the window to be gone.
  virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  // Gives the window the keyboard focus, as of the user's last shortcut press.
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  // Reloads the window labelled `spec.label` and brings it forward with the
  // focus when it exists, else builds it; in one step on the event loop, so
  // that two calls at once build one window. Failures of the reload or the
  // focus are not reported.
  virtual std::expected<void, std::string> reload_or_build_window(const WindowSpec& spec) = 0;
};

}  // namespace qv
