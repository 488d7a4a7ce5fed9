/*
 * Turns an area relative to a monitor into capture pixels, clipping in desktop coordinates first
 * and scaling last.
 */
#include "platform/screen_capture.h"

#include <algorithm>

#include <fmt/format.h>

namespace qv {

std::string display_not_found_text(uint32_t id) {
  return fmt::format("Can't find a display by id {}", id);
}

std::expected<AreaOnMonitor, std::string> clip_area(const MonitorInfo& monitor, int32_t x,
                                                    int32_t y, uint32_t width, uint32_t height) {
  const int64_t left = monitor.x, top = monitor.y;
  const int64_t right = left + monitor.width, bottom = top + monitor.height;
  // With a monitor at 1920, 1920 wide, x = -50 and width 200 start at 1920 and keep all 200; x =
  // 1900 starts at 3820 and is cut to 20.
  const int64_t start_x = std::clamp(left + x, left, right);
  const int64_t start_y = std::clamp(top + y, top, bottom);
  const int64_t end_x = std::min(start_x + width, right);
  const int64_t end_y = std::min(start_y + height, bottom);
  if (end_x - start_x <= 0 || end_y - start_y <= 0)
    return std::unexpected(std::string(kAreaSizeInvalidText));
  const double scale = monitor.scale_factor;
  auto scaled = [scale](int64_t v) {
    return static_cast<uint32_t>(static_cast<double>(v) * scale);
  };
  AreaOnMonitor area{scaled(start_x - left), scaled(start_y - top), scaled(end_x - start_x),
                     scaled(end_y - start_y)};
  // Scaling truncates, so one desktop pixel at a scale of 0.5 becomes 0 and is refused here.
  if (area.width == 0 || area.height == 0)
    return std::unexpected(std::string(kAreaSizeInvalidText));
  return area;
}

}  // namespace qv
