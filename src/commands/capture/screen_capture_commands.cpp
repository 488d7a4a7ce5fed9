#include "commands/capture/screen_capture_commands.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/trace.h"
#include "commands/capture/rounding.h"
#include "commands/capture/window_commands.h"
#include "lib/app_state.h"

namespace qv {

namespace {

// How long an area's capture waits for the windows read with the frozen
// picture; they are read in a few milliseconds, long before a mark is drawn.
constexpr std::chrono::seconds kFrozenWindowsWait{2};

// The applications that show in the captured area of the frozen picture, by
// the windows read when it was frozen; without them (no overlay froze the
// screen, or they could not be read), by the windows on the screen now.
std::expected<std::vector<std::string>, LockPoisoned> app_names_shown(AppState& state,
                                                                      WindowLookup& windows,
                                                                      const MonitorInfo& monitor,
                                                                      const MonitorArea& area) {
  auto frozen = state.frozen_windows.get();
  if (!frozen) return std::unexpected(frozen.error());
  std::optional<WindowStack> stack = *frozen ? (*frozen)->wait(kFrozenWindowsWait) : std::nullopt;
  if (!stack) stack = read_window_stack(windows);
  // The pixels captured: the area clipped to its monitor, as the capture clipped it.
  auto clipped = clip_area(monitor, area.x, area.y, area.width, area.height);
  if (!clipped) return std::vector<std::string>{};
  const int64_t left =
      static_cast<int64_t>(static_cast<float>(monitor.x) * monitor.scale_factor) + clipped->x;
  const int64_t top =
      static_cast<int64_t>(static_cast<float>(monitor.y) * monitor.scale_factor) + clipped->y;
  return app_names_shown_in(*stack,
                            ScreenRect{left, top, left + clipped->width, top + clipped->height});
}

}  // namespace

std::expected<MonitorInfo, std::string> find_monitor_by_id(ScreenCapture& screens, uint32_t id) {
  auto monitors = screens.enumerate_monitors();
  if (!monitors) return std::unexpected(fmt::format("Failed to get screens: {}", monitors.error()));
  for (const MonitorInfo& m : *monitors)
    if (m.id == id) return m;
  return std::unexpected(fmt::format("Screen {} not found", id));
}

std::expected<CaptureResult, std::string> capture_monitor(CaptureTools tools, uint32_t id) {
  auto monitor = find_monitor_by_id(tools.screens, id);
  if (!monitor) return std::unexpected(monitor.error());
  auto image = tools.screens.capture_whole_monitor(*monitor);
  if (!image) return std::unexpected(fmt::format("Failed to capture screen: {}", image.error()));
  trace("monitor captured");
  auto encoded = image_to_base64_png(std::move(*image), tools);
  trace("monitor encoded");
  return encoded;
}

std::expected<CaptureResult, std::string> image_to_base64_png(RgbaImage image, CaptureTools tools) {
  auto encoder = tools.encoders.take();
  auto png = encoder->encode(image);
  std::expected<CaptureResult, std::string> result;
  if (png)
    result = CaptureResult{base64_encode(*png, encoder->workers()), image.width, image.height};
  else
    result = std::unexpected(fmt::format("Failed to encode image: {}", png.error()));
  tools.encoders.give_back(std::move(encoder));
  tools.screens.recycle(std::move(image));
  return result;
}

MonitorArea crop_to_monitor_area(const MonitorInfo& monitor, const CropParams& crop) {
  const double ratio_x = static_cast<double>(monitor.width) / crop.screen_width;
  const double ratio_y = static_cast<double>(monitor.height) / crop.screen_height;
  MonitorArea area;
  area.x = round_to_i32(crop.x * ratio_x);
  area.y = round_to_i32(crop.y * ratio_y);
  area.width = std::max(round_to_u32(crop.width * ratio_x), 1u);
  area.height = std::max(round_to_u32(crop.height * ratio_y), 1u);
  return area;
}

CommandResult capture_screen(AppState& state, CaptureTools tools, std::optional<CropParams> crop) {
  // Before any overlay has opened, the first monitor stands in; the
  // enumeration's own failure is dropped, and id 0 then fails the look-up.
  auto chosen = state.overlay_monitor_id.with([&](std::optional<uint32_t>& id) -> uint32_t {
    if (id) return *id;
    auto monitors = tools.screens.enumerate_monitors();
    return monitors && !monitors->empty() ? monitors->front().id : 0;
  });
  if (!chosen) return std::unexpected(std::string(kLockFailureText));
  const uint32_t id = *chosen;

  std::expected<CaptureResult, std::string> capture;
  if (!crop) {
    capture = capture_monitor(tools, id);
  } else {
    auto monitor = find_monitor_by_id(tools.screens, id);
    if (!monitor) return std::unexpected(monitor.error());
    const MonitorArea area = crop_to_monitor_area(*monitor, *crop);
    auto image =
        tools.screens.capture_monitor_area(*monitor, area.x, area.y, area.width, area.height);
    if (!image) return std::unexpected(fmt::format("Failed to capture area: {}", image.error()));
    capture = image_to_base64_png(std::move(*image), tools);
    if (capture && tools.windows) {
      auto shown = app_names_shown(state, *tools.windows, *monitor, area);
      if (!shown) return std::unexpected(std::string(kLockFailureText));
      const ImageKey key = image_key(capture->base64_image);
      if (!state.areas_beneath.with(
              [&](AreasBeneath& areas) { areas.remember(key, std::move(*shown)); }))
        return std::unexpected(std::string(kLockFailureText));
    }
  }
  if (!capture) return std::unexpected(capture.error());
  return capture_result_response(*capture);
}

CommandResult get_cached_screenshot(AppState& state, PngEncoderPool* encoders,
                                    ScreenCapture* screens) {
  auto cached = state.cached_screenshot.get();
  if (!cached) return std::unexpected(std::string(kLockFailureText));
  if (!*cached) return cached_capture_value(std::nullopt);
  // Encoded outside the field's lock: only this capture's own callers wait.
  auto record = (*cached)->record([&](RgbaImage picture) -> std::optional<CaptureResult> {
    if (!encoders || !screens) return std::nullopt;
    auto encoded = image_to_base64_png(std::move(picture), CaptureTools{*screens, *encoders});
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
  });
  return cached_capture_value(record);
}

CommandResult get_cached_window_info(AppState& state) {
  auto cached = state.cached_window_info.get();
  if (!cached) return std::unexpected(std::string(kLockFailureText));
  return cached_window_info_value(*cached);
}

CommandResult set_cursor_hidden(bool) {
  return JsonValue(nullptr);
}

}  // namespace qv
