#pragma once

// Opening the capture overlay over the monitor under the cursor.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/command.h"
#include "lib/window_host.h"
#include "platform/screen_capture.h"

namespace qv {

inline constexpr std::string_view kOverlayTitle = "Quorvane Overlay";

// What opening the overlay works with; all of it outlives the opening.
struct CaptureHost {
  AppState* state = nullptr;
  AppHandle* app = nullptr;
  PlatformServices* platform = nullptr;
  // The pause after closing a left-over window; tests count it instead.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The host of a page call.
CaptureHost capture_host(const CallContext& ctx);

// Claims an opening when the overlay counts as closed and none runs: the
// overlay then counts as open. Run under the lock of `overlay_open`.
bool claim_opening(OverlayOpen& overlay);

// Claims an opening, records what the overlay shows (monitor, origin, capture,
// foreground window) and builds the hidden overlay window. Does nothing while
// the overlay is open or opening.
void open_overlay_window(const CaptureHost& host);

// Escape is the overlay's from a press that asks for it until its window has
// the keyboard, or until it no longer counts as open: pressed meanwhile,
// however soon after the press, it closes the overlay instead of reaching the
// window beneath. Brings the catch in line with the overlay's state, on the
// main thread (at once when called there); any thread.
void follow_escape(const CaptureHost& host);

// Runs an opening the caller has claimed as a task of its own; nobody waits
// for it. It builds no window if the overlay no longer counts as open by then,
// and closes the one it built if it stopped counting so meanwhile.
void open_claimed_overlay_task(CaptureHost host);

// Runs the opening's capture once, on a task of its own, keeping nothing but
// the shared memory and threads it sets up: the first press then costs what
// later ones do.
void warm_overlay_task(PlatformServices* platform);

// The first monitor whose rectangle holds (px, py); one log line per monitor tested.
std::optional<MonitorInfo> find_monitor_at_point(const std::vector<MonitorInfo>& monitors,
                                                 double px, double py);

// The overlay window over `monitor`: hidden, borderless, transparent, on top.
WindowOptions overlay_window_options(const MonitorInfo& monitor);

// A number in its shortest form with at least one fractional digit ("12.0", "0.5").
std::string with_fraction(double value);

}  // namespace qv
