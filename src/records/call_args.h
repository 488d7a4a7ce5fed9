#pragma once

// The JSON arguments of one page call, read by key. A required key that is
// absent (or arguments that are not a JSON object) gives the missing-key text;
// a value that does not convert gives the invalid-argument text. Both name the
// command and the key, and the call is refused before its body runs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace qv {

class CallArgs {
 public:
  // `args_json` should be a JSON object; anything else leaves every key absent.
  CallArgs(std::string command, std::string_view args_json);

  const std::string& command() const { return command_; }
  // The argument's value, or null when the key is absent.
  const JsonNode* find(std::string_view key) const;

  std::string missing_key(std::string_view key) const;
  std::string invalid_argument(std::string_view key, const JsonFault& fault) const;

  // The value of a required key, or the missing-key text.
  std::expected<const JsonNode*, std::string> required(std::string_view key) const;

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // An optional count or index (an integer from 0): an absent key or null gives none.
  std::expected<std::optional<size_t>, std::string> optional_count(std::string_view key) const;

  // A required record: `read(node, JsonSource::kArgument)` gives the record or a JsonFault.
  template <class T, class Read>
  std::expected<T, std::string> record(std::string_view key, Read&& read) const {
    auto node = required(key);
    if (!node) return std::unexpected(std::move(node.error()));
    auto value = read(**node, JsonSource::kArgument);
    if (!value) return std::unexpected(invalid_argument(key, value.error()));
    return T(std::move(*value));
  }

  // An optional record: an absent key or null gives none.
  template <class T, class Read>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view key,
                                                               Read&& read) const {
    const JsonNode* node = find(key);
    if (!node || node->kind == JsonNode::Kind::kNull) return std::optional<T>();
    auto value = read(*node, JsonSource::kArgument);
    if (!value) return std::unexpected(invalid_argument(key, value.error()));
    return std::optional<T>(std::move(*value));
  }

 private:
  std::string command_;
  std::optional<JsonNode> args_;
};

}  // namespace qv
