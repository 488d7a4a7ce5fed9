#pragma once

// The records around a capture: the window under the mark, a captured image
// and the marked area the overlay page asks to capture.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "records/call_args.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace qv {

// A captured image: standard base64 PNG text without a data-URL prefix.
struct CaptureResult {
  std::string base64_image;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CaptureResult&) const = default;
};

// A window's identity; either text may be empty.
struct WindowInfo {
  std::string app_name;
  std::string title;
  bool operator==(const WindowInfo&) const = default;
};

// A marked area in the overlay page's CSS pixels, with the page's viewport size.
struct CropParams {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double screen_width = 0.0;
  double screen_height = 0.0;
  bool operator==(const CropParams&) const = default;
};

// The answer of the window lookups: {"app_name":...,"title":...}
JsonValue window_info_response(const WindowInfo& info);
// Its compact text.
std::string serialize_window_info(const WindowInfo& info);

// The answer of capture_screen: {"base64_image":...,"width":...,"height":...}
JsonValue capture_result_response(const CaptureResult& capture);
// Its compact text.
std::string serialize_capture_result(const CaptureResult& capture);

// A cached value as a command answers it: the record, or null when nothing is cached.
JsonValue cached_window_info_value(const std::optional<WindowInfo>& info);
JsonValue cached_capture_value(const std::optional<CaptureResult>& capture);

// Reads CropParams in object form or array form (exactly 6 numbers).
std::expected<CropParams, JsonFault> crop_params_from_map(const JsonNode& node, JsonSource source);

// The optional argument "crop" of capture_screen: absent or null gives none.
std::expected<std::optional<CropParams>, std::string> crop_params_arg(const CallArgs& args);

}  // namespace qv
