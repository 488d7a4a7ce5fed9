/*
 * Writes JSON values as text in two layouts and builds such values from text. Reading goes through
 * parse_json_node rather than the library's own parser, so nesting limits and fault wording match
 * those of records; to_value then converts the finished tree.
 */
#include "records/json_writer.h"

#include "base/unicode.h"
#include "records/json_reader.h"

namespace qv {

std::string to_compact_json(const JsonValue& value) {
  // An indent of -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
  // The library's default error handler would throw on malformed UTF-8.
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::string to_indented_json(const JsonValue& value) {
  return value.dump(2, ' ', false, JsonValue::error_handler_t::replace);
}

namespace {

// Depth is bounded by the parser, so recursion here is bounded too.
JsonValue to_value(JsonNode&& node) {
  switch (node.kind) {
    case JsonNode::Kind::kNull:
      return JsonValue(nullptr);
    case JsonNode::Kind::kBool:
      return JsonValue(node.boolean);
    case JsonNode::Kind::kUnsigned:
      return JsonValue(node.unsigned_value);
    case JsonNode::Kind::kSigned:
      return JsonValue(node.signed_value);
    case JsonNode::Kind::kFloat:
      return JsonValue(node.float_value);
    case JsonNode::Kind::kString:
      return JsonValue(std::move(node.text));
    case JsonNode::Kind::kArray: {
      JsonValue array = JsonValue::array();
      for (JsonNode& item : node.items) array.push_back(to_value(std::move(item)));
      return array;
    }
    case JsonNode::Kind::kObject: {
      JsonValue object = JsonValue::object();
      for (JsonMember& member : node.members) {
        // Assigning by key lets a repeated key overwrite the value but keep its first position.
        object[member.key] = to_value(std::move(member.value));
      }
      return object;
    }
  }
  return JsonValue(nullptr);
}

}  // namespace

std::expected<JsonValue, std::string> parse_json_text(std::string_view text) {
  auto node = parse_json_node(text, JsonSource::kText);
  if (!node) return std::unexpected(describe_fault(node.error(), text, JsonSource::kText));
  return to_value(std::move(*node));
}

}  // namespace qv
