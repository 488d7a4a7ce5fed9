/*
 * Converts between JSON and the analysis records: requests come in as a call argument and are read
 * field by field, stream events go out as objects tagged with their type. The shape table drives
 * the reading, and the text form of an event is built from its value form, so the two cannot
 * differ.
 */
#include "records/analysis.h"

#include <array>

namespace qv {

namespace {

// The order is significant: a field's position here is the index the switch in
// analyze_request_from_value_map receives.
constexpr std::array<FieldKey, 5> kAnalyzeRequestFields{{
    {"base64_image", true},
    {"app_name", true},
    {"window_title", true},
    {"user_question", false},
    {"language", false},
}};

// user_question may be null but must stand in the array form; language may be left off.
constexpr RecordShape kAnalyzeRequestShape{"AnalyzeRequest", kAnalyzeRequestFields, 4};

}  // namespace

std::expected<AnalyzeRequest, JsonFault> analyze_request_from_value_map(const JsonNode& node,
                                                                        JsonSource source) {
  AnalyzeRequest request;
  // The callback stores each value straight into `request`; a fault leaves it partly filled, and
  // it is then dropped in favour of the fault.
  auto fault =
      read_record_fields(node, source, kAnalyzeRequestShape,
                         [&](size_t index, const JsonNode& value) -> std::optional<JsonFault> {
                           switch (index) {
                             case 0:
                               return read_text_field(value, request.base64_image);
                             case 1:
                               return read_text_field(value, request.app_name);
                             case 2:
                               return read_text_field(value, request.window_title);
                             case 3:
                               return read_optional_text_field(value, request.user_question);
                             // Index 4, `language`, the last entry of the table.
                             default:
                               return read_optional_text_field(value, request.language);
                           }
                         });
  if (fault) return std::unexpected(std::move(*fault));
  return request;
}

std::expected<AnalyzeRequest, std::string> analyze_request_arg(const CallArgs& args) {
  return args.record<AnalyzeRequest>("request", analyze_request_from_value_map);
}

// A StreamDelta with the text "Hi" becomes an object whose type is "delta" and whose text is "Hi".
JsonValue stream_event_to_value(const AnalyzeStreamEvent& event) {
  JsonValue value = JsonValue::object();
  if (const auto* delta = std::get_if<StreamDelta>(&event)) {
    value["type"] = "delta";
    value["text"] = delta->text;
  } else if (const auto* done = std::get_if<StreamDone>(&event)) {
    value["type"] = "done";
    value["full_text"] = done->full_text;
  } else {
    // Whatever is neither delta nor done must be a StreamError, as std::get throws for another
    // alternative; a new event kind needs its own branch above.
    value["type"] = "error";
    value["message"] = std::get<StreamError>(event).message;
  }
  return value;
}

std::string stream_event_to_json(const AnalyzeStreamEvent& event) {
  return to_compact_json(stream_event_to_value(event));
}

}  // namespace qv
