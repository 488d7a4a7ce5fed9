#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/screen_capture.h"

namespace qv {

// A screen-capture service over pictures held in memory, for tests. The
// picture of a monitor is painted by `paint(monitor, x, y)` per desktop pixel.
class FakeScreenCapture : public ScreenCapture {
 public:
  using Painter =
      std::function<uint32_t(const MonitorInfo&, int64_t x, int64_t y)>;  // RGBA as 0xRRGGBBAA

  std::vector<MonitorInfo> monitors;
  std::optional<std::string> enumerate_error;
  std::optional<std::string> capture_error;
  CursorPosition cursor;
  Painter paint = [](const MonitorInfo&, int64_t x, int64_t y) {
    return static_cast<uint32_t>(((x & 0xFF) << 24) | ((y & 0xFF) << 16) | 0x80FF);
  };
  int enumerations = 0;
  int recycled = 0;

  std::expected<std::vector<MonitorInfo>, std::string> enumerate_monitors() override;
  std::expected<RgbaImage, std::string> capture_whole_monitor(const MonitorInfo& monitor) override;
  std::expected<RgbaImage, std::string> capture_monitor_area(const MonitorInfo& monitor, int32_t x,
                                                             int32_t y, uint32_t width,
                                                             uint32_t height) override;
  std::expected<CursorPosition, std::string> cursor_position() override { return cursor; }
  void recycle(RgbaImage&&) override { ++recycled; }

  // What the painter gives for the area, as an RGBA picture.
  RgbaImage expected_picture(const MonitorInfo& monitor, const AreaOnMonitor& area) const;

 private:
  std::mutex mutex_;
};

}  // namespace qv
