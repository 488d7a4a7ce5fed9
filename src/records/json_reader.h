#pragma once

// Reading JSON into records. A text is parsed into JsonNode values that keep
// where each value stood, so that faults found while reading a record can name
// the line and column of a file or a peer's reply.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Where a JSON text comes from decides two reading rules.
enum class JsonSource {
  // A call's arguments, as the page's JSON.stringify made them: a repeated key
  // counts with its last value; a record array with too many elements is an
  // invalid length; faults carry no position.
  kArgument,
  // A file or a peer's reply: a field key repeated in one object is a fault; a
  // record array with too many elements is trailing characters; faults carry
  // the line and column.
  kText,
};

// Deeper nesting is refused: a hostile file or reply must not exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

struct JsonMember;

struct JsonNode {
  enum class Kind : uint8_t { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;                 // kString
  std::vector<JsonNode> items;      // kArray
  std::vector<JsonMember> members;  // kObject, in text order
  size_t offset = 0;                // byte offset of the value's first character
  size_t end_offset = 0;            // arrays and objects: offset of the closing bracket

  bool is_number() const {
    return kind == Kind::kUnsigned || kind == Kind::kSigned || kind == Kind::kFloat;
  }
  // Any number as the nearest 64-bit float.
  double number() const;
  // The value of the last member with this key (byte-exact), or null.
  const JsonNode* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  size_t key_offset = 0;
  JsonNode value;
};

// A reading fault: its description and the byte offset in the text where it was found.
struct JsonFault {
  std::string message;
  size_t offset = 0;
};

// The fault's description; for a record text with " at line L column C" added
// (both counted from 1, columns in bytes).
std::string describe_fault(const JsonFault& fault, std::string_view text, JsonSource source);

// Parses one JSON value, optionally surrounded by space, tab, CR and LF.
std::expected<JsonNode, JsonFault> parse_json_node(std::string_view text, JsonSource source);

// ---- reading record fields ----

// "invalid type: <what was found>, expected <expected>"
JsonFault invalid_type(const JsonNode& found, std::string_view expected);

std::optional<JsonFault> read_text_field(const JsonNode& node, std::string& out);
// A string or null (none).
std::optional<JsonFault> read_optional_text_field(const JsonNode& node,
                                                  std::optional<std::string>& out);
// Any JSON number.
std::optional<JsonFault> read_f64_field(const JsonNode& node, double& out);
std::optional<JsonFault> read_bool_field(const JsonNode& node, bool& out);

struct FieldKey {
  std::string_view key;
  bool required = true;  // a missing key in the object form is a fault
};

// The shape of a record: its name ("struct <name>"), its fields in order and
// how many leading elements its array form must hold.
struct RecordShape {
  std::string_view name;
  std::span<const FieldKey> fields;
  size_t min_elements = 0;
};

// Reads one field's value into the record being built; gets the field's index.
using FieldReader = std::function<std::optional<JsonFault>(size_t, const JsonNode&)>;

// Reads a record in object or array form: calls `read` for each field present,
// then checks the missing required fields (first in field order), the array's
// length, and repeated keys in a record text. Any other value is an invalid
// type expecting "struct <name>".
std::optional<JsonFault> read_record_fields(const JsonNode& node, JsonSource source,
                                            const RecordShape& shape, const FieldReader& read);

// A record reader: node and source in, record or fault out.
template <class T>
using RecordReader = std::function<std::expected<T, JsonFault>(const JsonNode&, JsonSource)>;

// Reads a JSON array whose every element is one record; the first failing element fails it all.
template <class T>
std::expected<std::vector<T>, JsonFault> read_record_list(const JsonNode& node, JsonSource source,
                                                          const RecordReader<T>& read_one) {
  if (node.kind != JsonNode::Kind::kArray) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> list;
  list.reserve(node.items.size());
  for (const JsonNode& item : node.items) {
    auto one = read_one(item, source);
    if (!one) return std::unexpected(std::move(one.error()));
    list.push_back(std::move(*one));
  }
  return list;
}

// Parses a record text (a file's content or a peer's reply) and reads it with
// `read`; a fault comes back described with its line and column.
template <class T, class Read>
std::expected<T, std::string> read_record_text(std::string_view text, Read&& read) {
  auto node = parse_json_node(text, JsonSource::kText);
  if (!node) return std::unexpected(describe_fault(node.error(), text, JsonSource::kText));
  auto value = read(*node, JsonSource::kText);
  if (!value) return std::unexpected(describe_fault(value.error(), text, JsonSource::kText));
  return std::move(*value);
}

}  // namespace qv
