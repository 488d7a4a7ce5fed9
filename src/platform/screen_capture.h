#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgba_image.h"

namespace qv {

// One monitor as the screen-capture service reports it.
struct MonitorInfo {
  uint32_t id = 0;  // derived from the monitor's name: the same on every enumeration
  int32_t x = 0;    // top-left corner in desktop pixels
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float scale_factor = 1.0f;  // from desktop pixels to pixels of the monitor's capture
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// A position on the desktop, in desktop pixels.
struct CursorPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CursorPosition&) const = default;
};

inline constexpr std::string_view kAreaSizeInvalidText = "Area size is invalid";
inline constexpr std::string_view kGetRgbaDataFailedText = "Get RGBA data failed";
// "Can't find a display by id {id}": a capture no longer finds the record's monitor.
std::string display_not_found_text(uint32_t id);

// Screens and their pixels. Each operation that needs the monitor list
// enumerates it afresh; implementations may be called from any thread.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Every monitor, in the system's order.
  virtual std::expected<std::vector<MonitorInfo>, std::string> enumerate_monitors() = 0;
  // The whole monitor: width * scale_factor by height * scale_factor pixels.
  virtual std::expected<RgbaImage, std::string> capture_whole_monitor(
      const MonitorInfo& monitor) = 0;
  // An area given relative to the monitor's top-left corner, clipped to the
  // monitor by clip_area.
  virtual std::expected<RgbaImage, std::string> capture_monitor_area(const MonitorInfo& monitor,
                                                                     int32_t x, int32_t y,
                                                                     uint32_t width,
                                                                     uint32_t height) = 0;
  virtual std::expected<CursorPosition, std::string> cursor_position() = 0;
  // Takes back a captured picture that is no longer needed, so that its memory
  // serves the next capture.
  virtual void recycle(RgbaImage&& image) { (void)image; }
};

// The part of a monitor that an area covers, relative to the monitor's top-left
// corner, in pixels of the monitor's capture.
struct AreaOnMonitor {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const AreaOnMonitor&) const = default;
};

// Clips an area to its monitor: an area starting left of or above the monitor
// moves to its edge keeping its size, one reaching past the right or bottom edge
// is cut there. Computed in 64 bits, so no 32-bit value overflows. Fails with
// kAreaSizeInvalidText when nothing is left.
std::expected<AreaOnMonitor, std::string> clip_area(const MonitorInfo& monitor, int32_t x,
                                                    int32_t y, uint32_t width, uint32_t height);

}  // namespace qv
