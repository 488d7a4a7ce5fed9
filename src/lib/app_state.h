#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "lib/areas_beneath.h"
#include "lib/auth_state.h"
#include "lib/cached_capture.h"
#include "lib/window_stack.h"
#include "records/capture.h"

namespace qv {

// The label of the capture overlay's window.
inline constexpr std::string_view kOverlayLabel = "overlay";

struct ScreenPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const ScreenPoint&) const = default;
};

// Whether the overlay counts as open, and the opening that makes it so, under
// one lock: a press, an opening and a closing each see the others whole.
struct OverlayOpen {
  // From the press (or open_overlay) that claims an opening until a close.
  bool open = false;
  // An opening runs; it builds its window only if `open` still holds then,
  // and no second opening starts meanwhile.
  bool opening = false;
  // Openings claimed so far: the last one's number, which its window's
  // going compares with its own.
  uint64_t openings = 0;
  // The last opening's window has taken the keyboard: Escape is its own.
  bool has_keyboard = false;
  bool operator==(const OverlayOpen&) const = default;
};

// The one mutable store shared by every thread. Each field has its own lock;
// hold it only to read, copy or replace the value.
struct AppState {
  Guarded<std::optional<std::string>> api_key;
  Guarded<std::optional<std::string>> openai_key;
  Guarded<std::optional<std::string>> gemini_key;
  Guarded<std::optional<std::string>> aiand_key;
  Guarded<std::optional<std::string>> viewer_image;
  Guarded<std::shared_ptr<CachedCapture>> cached_screenshot;  // none: absent
  Guarded<std::optional<WindowInfo>> cached_window_info;
  // The windows as they were when the last overlay froze the screen.
  Guarded<std::shared_ptr<FrozenWindows>> frozen_windows;
  Guarded<AreasBeneath> areas_beneath;
  Guarded<ScreenPoint> overlay_screen_origin;
  AuthState auth_state;
  Guarded<std::optional<uint32_t>> overlay_monitor_id;
  Guarded<OverlayOpen> overlay_open;
  // The overlay window's life: a stop is requested when the window goes, and
  // the analyses its page asked for end with it (nothing is left to show or
  // keep their answers). Each window gets a source of its own.
  Guarded<std::stop_source> overlay_life;
  Guarded<bool> overlay_fullscreen_space;
  Guarded<bool> debug_mode;
};

}  // namespace qv
