#pragma once

// Screen and area capture: monitor look-up, whole-monitor capture to PNG text,
// and the capture commands of the overlay page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/png_encoder.h"
#include "base/rgba_image.h"
#include "lib/command.h"
#include "platform/screen_capture.h"
#include "platform/window_lookup.h"
#include "records/capture.h"

namespace qv {

struct AppState;

// What capturing works with: the platform's screens, and the PNG encoders
// whose buffers are kept from one capture to the next; the windows, when an
// area's capture notes what lies beneath the overlay there. All outlive the calls.
struct CaptureTools {
  ScreenCapture& screens;
  PngEncoderPool& encoders;
  WindowLookup* windows = nullptr;
};

// The monitor with this id, from a fresh enumeration.
std::expected<MonitorInfo, std::string> find_monitor_by_id(ScreenCapture& screens, uint32_t id);

// The whole monitor with this id as PNG text.
std::expected<CaptureResult, std::string> capture_monitor(CaptureTools tools, uint32_t id);

// Encodes a picture as base64 PNG text; the picture's memory goes back to the
// screens for the next capture.
std::expected<CaptureResult, std::string> image_to_base64_png(RgbaImage image, CaptureTools tools);

// An area of the overlay page mapped onto its monitor, in the monitor's units.
struct MonitorArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  bool operator==(const MonitorArea&) const = default;
};

// Scales the crop by the monitor's size over the viewport's size; position and
// size are rounded (halves away from zero) and converted each on its own, with
// saturation, NaN giving 0 and a size of 0 raised to 1.
MonitorArea crop_to_monitor_area(const MonitorInfo& monitor, const CropParams& crop);

// Commands of the overlay page. An area's capture also keeps, with its image,
// the names of the applications of which a part shows inside the area, by the
// windows read when the overlay froze the screen (see AreasBeneath), when
// `tools` has the windows.
CommandResult capture_screen(AppState& state, CaptureTools tools, std::optional<CropParams> crop);
// The cached capture's record; a picture not yet encoded is encoded now with
// `encoders` (none: answered as absent) and its memory handed to `screens`.
CommandResult get_cached_screenshot(AppState& state, PngEncoderPool* encoders,
                                    ScreenCapture* screens = nullptr);
CommandResult get_cached_window_info(AppState& state);
CommandResult set_cursor_hidden(bool hidden);

}  // namespace qv
