#pragma once

// Looking into free-form JSON from a service: a missing step or a value of the
// wrong kind reads as absent, never as a fault.

#include <initializer_list>
#include <string>
#include <string_view>

#include "records/json_writer.h"

namespace qv {

// The member `key` of an object, or null when `value` is no object or lacks it.
const JsonValue* member(const JsonValue& value, std::string_view key);

// The text at a path of object keys, or null when any step is missing or the
// value there is not a string.
const std::string* text_at(const JsonValue& value, std::initializer_list<std::string_view> path);

}  // namespace qv
