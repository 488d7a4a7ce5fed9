#include "commands/analysis/json_access.h"

namespace qv {

const JsonValue* member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* at = &value;
  for (const std::string_view key : path) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

}  // namespace qv
