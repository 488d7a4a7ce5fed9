/*
 * Parses a call's argument text once, in the constructor, and answers every later lookup from the
 * kept tree. The typed getters reach a value through find, directly or by way of required, and
 * pass it to a field reader or check its kind themselves. A failure comes back as the error
 * string, which names the command and the key.
 */
#include "records/call_args.h"

#include <fmt/format.h>

namespace qv {

CallArgs::CallArgs(std::string command, std::string_view args_json) : command_(std::move(command)) {
  auto parsed = parse_json_node(args_json, JsonSource::kArgument);
  // A parse fault is not kept: malformed text and a non-object such as [1] both leave args_ empty,
  // so required keys are then reported as missing.
  if (parsed && parsed->kind == JsonNode::Kind::kObject) args_ = std::move(*parsed);
}

const JsonNode* CallArgs::find(std::string_view key) const {
  return args_ ? args_->find(key) : nullptr;
}

std::string CallArgs::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string CallArgs::invalid_argument(std::string_view key, const JsonFault& fault) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, fault.message);
}

// Only absence fails here. A key present with null passes, and the reader that gets the node
// decides whether null converts.
std::expected<const JsonNode*, std::string> CallArgs::required(std::string_view key) const {
  const JsonNode* node = find(key);
  if (!node) return std::unexpected(missing_key(key));
  return node;
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const {
  auto node = required(key);
  if (!node) return std::unexpected(std::move(node.error()));
  std::string value;
  if (auto fault = read_text_field(**node, value)) {
    return std::unexpected(invalid_argument(key, *fault));
  }
  return value;
}

std::expected<double, std::string> CallArgs::number(std::string_view key) const {
  auto node = required(key);
  if (!node) return std::unexpected(std::move(node.error()));
  double value = 0.0;
  if (auto fault = read_f64_field(**node, value)) {
    return std::unexpected(invalid_argument(key, *fault));
  }
  return value;
}

std::expected<bool, std::string> CallArgs::boolean(std::string_view key) const {
  auto node = required(key);
  if (!node) return std::unexpected(std::move(node.error()));
  bool value = false;
  if (auto fault = read_bool_field(**node, value)) {
    return std::unexpected(invalid_argument(key, *fault));
  }
  return value;
}

std::expected<std::optional<size_t>, std::string> CallArgs::optional_count(
    std::string_view key) const {
  const JsonNode* node = find(key);
  if (!node || node->kind == JsonNode::Kind::kNull) return std::optional<size_t>();
  // The number 3 gives 3, but the string "3" is refused with an error that names usize.
  if (node->kind != JsonNode::Kind::kUnsigned) {
    return std::unexpected(invalid_argument(key, invalid_type(*node, "usize")));
  }
  return std::optional<size_t>(static_cast<size_t>(node->unsigned_value));
}

}  // namespace qv
