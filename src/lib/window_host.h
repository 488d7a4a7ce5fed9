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

#include "base/window_options.h"

namespace qv {

// What a window tells whoever built it, on the event loop.
struct WindowEvents {
  std::function<void()> destroyed;  // once it is gone, whatever closed it
  std::function<void()> focused;    // each time it takes the keyboard focus
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  // Waits for the outcome; the window tells `events` from then on.
  virtual std::expected<void, std::string> build_window(const WindowOptions& options,
                                                        WindowEvents events) = 0;
  // Posts the close; does not wait for the window to be gone.
  virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  // Gives the window the keyboard focus, as of the user's last shortcut press.
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  // Reloads the window labelled `options.label` and brings it forward with the
  // focus when it exists, else builds it; in one step on the event loop, so
  // that two calls at once build one window. Failures of the reload or the
  // focus are not reported.
  virtual std::expected<void, std::string> reload_or_build_window(const WindowOptions& options) = 0;
};

}  // namespace qv
