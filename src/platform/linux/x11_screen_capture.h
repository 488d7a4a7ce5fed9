#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/screen_capture.h"

namespace qv {

// Screens of an X server: monitors from XRandR (one monitor covering the root
// window without it) in the desktop's units with its scale as scale_factor,
// pixels of the root window through a shared-memory segment kept between
// captures, or XGetImage where shared memory fails.
class X11ScreenCapture : public ScreenCapture {
 public:
  enum class Method { kSharedMemory, kGetImage };
  explicit X11ScreenCapture(std::string display_name = {}, Method preferred = Method::kSharedMemory,
                            DesktopScale scale = {});
  ~X11ScreenCapture() override;

  std::expected<std::vector<MonitorInfo>, std::string> enumerate_monitors() override;
  std::expected<RgbaImage, std::string> capture_whole_monitor(const MonitorInfo& monitor) override;
  std::expected<RgbaImage, std::string> capture_monitor_area(const MonitorInfo& monitor, int32_t x,
                                                             int32_t y, uint32_t width,
                                                             uint32_t height) override;
  std::expected<CursorPosition, std::string> cursor_position() override;
  void recycle(RgbaImage&& image) override;

  // How pixels are read now, for tests and the benchmark.
  Method method();

 private:
  struct Shared;
  std::expected<RgbaImage, std::string> grab(XDisplay* display, const MonitorInfo& monitor,
                                             const AreaOnMonitor& area);
  X11Connection connection_;
  DesktopScale scale_;
  std::unique_ptr<Shared> shared_;
};

// A monitor's id: the 32-bit FNV-1a hash of its name.
uint32_t monitor_id_from_name(std::string_view name);

}  // namespace qv
