#include "records/history.h"

#include <array>

namespace qv {

namespace {

constexpr std::array<FieldKey, 6> kHistoryFields{{
    {"id", true},
    {"timestamp", true},
    {"app_name", true},
    {"window_title", true},
    {"result_text", true},
    {"screenshot_base64", false},
}};
constexpr RecordShape kHistoryShape{"HistoryEntry", kHistoryFields, 5};

}  // namespace

std::expected<HistoryEntry, JsonFault> history_entry_from_map(const JsonNode& node,
                                                              JsonSource source) {
  HistoryEntry entry;
  std::string* const texts[] = {&entry.id, &entry.timestamp, &entry.app_name, &entry.window_title,
                                &entry.result_text};
  auto fault =
      read_record_fields(node, source, kHistoryShape, [&](size_t index, const JsonNode& value) {
        if (index < 5) return read_text_field(value, *texts[index]);
        return read_optional_text_field(value, entry.screenshot_base64);
      });
  if (fault) return std::unexpected(std::move(*fault));
  return entry;
}

JsonValue history_entry_to_value(const HistoryEntry& entry) {
  JsonValue value = JsonValue::object();
  value["id"] = entry.id;
  value["timestamp"] = entry.timestamp;
  value["app_name"] = entry.app_name;
  value["window_title"] = entry.window_title;
  value["result_text"] = entry.result_text;
  value["screenshot_base64"] =
      entry.screenshot_base64 ? JsonValue(*entry.screenshot_base64) : JsonValue(nullptr);
  return value;
}

JsonValue history_list_to_value(const std::vector<HistoryEntry>& list) {
  JsonValue value = JsonValue::array();
  for (const HistoryEntry& entry : list) value.push_back(history_entry_to_value(entry));
  return value;
}

void serialize_history_entry(std::string& out, const HistoryEntry& entry) {
  out += to_compact_json(history_entry_to_value(entry));
}

std::string history_list_to_json(const std::vector<HistoryEntry>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    serialize_history_entry(out, list[i]);
  }
  out += ']';
  return out;
}

std::expected<std::vector<HistoryEntry>, std::string> parse_history_json(std::string_view text) {
  return read_record_text<std::vector<HistoryEntry>>(
      text, [](const JsonNode& node, JsonSource source) {
        return read_record_list<HistoryEntry>(node, source, history_entry_from_map);
      });
}

std::expected<HistoryEntry, std::string> history_entry_arg(const CallArgs& args) {
  return args.record<HistoryEntry>("entry", history_entry_from_map);
}

}  // namespace qv
