#include "records/json_writer.h"

#include "base/unicode.h"
#include "records/json_reader.h"

namespace qv {

std::string to_compact_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

namespace {

// The escape of a character below U+0020, the quotation mark or the backslash.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default: {
      const char unit[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(unit, sizeof unit);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.push_back('"');
  size_t copied = 0;  // text before this offset is in `out`
  size_t i = 0;
  while (true) {
    i += plain_ascii_run(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8_char_length(text.substr(i));
      if (length == 0) {
        // Bytes that are not UTF-8 are replaced as nlohmann's writer replaces them.
        out.resize(start);
        out += to_compact_json(JsonValue(std::string(text)));
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    append_escape(out, c);
    copied = ++i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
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
