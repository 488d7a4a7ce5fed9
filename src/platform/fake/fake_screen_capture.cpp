/*
 * Serves captures from the monitor list and the paint function held in memory. A whole-monitor
 * capture is an area capture of the monitor's full size; that one checks the set error and the
 * monitor's presence under the mutex, clips the area, and paints it after the lock is released. A
 * painter may therefore run on several threads at once.
 */
#include "platform/fake/fake_screen_capture.h"

#include <algorithm>

namespace qv {

std::expected<std::vector<MonitorInfo>, std::string> FakeScreenCapture::enumerate_monitors() {
  std::lock_guard lock(mutex_);
  ++enumerations;
  if (enumerate_error) return std::unexpected(*enumerate_error);
  return monitors;
}

std::expected<RgbaImage, std::string> FakeScreenCapture::capture_whole_monitor(
    const MonitorInfo& monitor) {
  return capture_monitor_area(monitor, 0, 0, monitor.width, monitor.height);
}

std::expected<RgbaImage, std::string> FakeScreenCapture::capture_monitor_area(
    const MonitorInfo& monitor, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  {
    std::lock_guard lock(mutex_);
    if (capture_error) return std::unexpected(*capture_error);
    const bool present = std::any_of(monitors.begin(), monitors.end(),
                                     [&](const MonitorInfo& m) { return m.id == monitor.id; });
    // Presence is judged by id alone, so a monitor taken off the list after an enumeration fails
    // here as an unplugged one would.
    if (!present) return std::unexpected(display_not_found_text(monitor.id));
  }
  auto area = clip_area(monitor, x, y, width, height);
  if (!area) return std::unexpected(area.error());
  return expected_picture(monitor, *area);
}

RgbaImage FakeScreenCapture::expected_picture(const MonitorInfo& monitor,
                                              const AreaOnMonitor& area) const {
  RgbaImage image{area.width, area.height,
                  std::vector<uint8_t>(size_t{area.width} * area.height * 4)};
  uint8_t* p = image.pixels.data();
  for (uint32_t row = 0; row < area.height; ++row)
    for (uint32_t col = 0; col < area.width; ++col, p += 4) {
      // The sums are 64-bit, so a monitor left of or above the origin keeps its negative
      // coordinates when the unsigned column and row are added.
      const uint32_t v =
          paint(monitor, int64_t{monitor.x} + area.x + col, int64_t{monitor.y} + area.y + row);
      // Red comes from the highest byte whatever the machine's byte order: the default painter
      // gives 0x010280FF at (1, 2), stored as 01 02 80 FF.
      p[0] = static_cast<uint8_t>(v >> 24);
      p[1] = static_cast<uint8_t>(v >> 16);
      p[2] = static_cast<uint8_t>(v >> 8);
      p[3] = static_cast<uint8_t>(v);
    }
  return image;
}

}  // namespace qv
