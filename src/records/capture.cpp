/*
 * Turns window and capture records into JSON answers and reads the crop argument of a call. The
 * serialize and cached-value functions build on the same two response builders, so a record has
 * the same keys in each form.
 */
#include "records/capture.h"

#include <array>

namespace qv {

JsonValue window_info_response(const WindowInfo& info) {
  JsonValue value = JsonValue::object();
  value["app_name"] = info.app_name;
  value["title"] = info.title;
  return value;
}

std::string serialize_window_info(const WindowInfo& info) {
  return to_compact_json(window_info_response(info));
}

JsonValue capture_result_response(const CaptureResult& capture) {
  JsonValue value = JsonValue::object();
  value["base64_image"] = capture.base64_image;
  value["width"] = capture.width;
  value["height"] = capture.height;
  return value;
}

std::string serialize_capture_result(const CaptureResult& capture) {
  return to_compact_json(capture_result_response(capture));
}

// No value becomes JSON null, while a window whose texts are both empty is still written as an
// object.
JsonValue cached_window_info_value(const std::optional<WindowInfo>& info) {
  return info ? window_info_response(*info) : JsonValue(nullptr);
}

JsonValue cached_capture_value(const std::optional<CaptureResult>& capture) {
  return capture ? capture_result_response(*capture) : JsonValue(nullptr);
}

namespace {

// The order must match targets in crop_params_from_map, which is indexed by position here: "width"
// is index 2 and fills crop.width.
constexpr std::array<FieldKey, 6> kCropFields{{
    {"x"},
    {"y"},
    {"width"},
    {"height"},
    {"screen_width"},
    {"screen_height"},
}};
constexpr RecordShape kCropShape{"CropParams", kCropFields, 6};

}  // namespace

std::expected<CropParams, JsonFault> crop_params_from_map(const JsonNode& node, JsonSource source) {
  CropParams crop;
  double* const targets[] = {
      &crop.x, &crop.y, &crop.width, &crop.height, &crop.screen_width, &crop.screen_height};
  auto fault = read_record_fields(
      node, source, kCropShape,
      [&](size_t index, const JsonNode& value) { return read_f64_field(value, *targets[index]); });
  // A fault discards the partly filled crop, so callers get six read numbers or none.
  if (fault) return std::unexpected(std::move(*fault));
  return crop;
}

std::expected<std::optional<CropParams>, std::string> crop_params_arg(const CallArgs& args) {
  return args.optional_record<CropParams>("crop", crop_params_from_map);
}

}  // namespace qv
