#pragma once

// Writing records as JSON. Records become ordered JSON values (keys in field
// order) and are written with only the quotation mark, the backslash and the
// control characters below U+0020 escaped; every other character stays UTF-8.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_string.h"

namespace qv {

using JsonValue = nlohmann::ordered_json;

// No white space at all. Bytes that are not UTF-8 become U+FFFD, so writing never fails.
std::string to_compact_json(const JsonValue& value);

// Each level indented by two spaces more, ": " after keys, "[]" for an empty
// array, line feeds only, none at the end.
std::string to_indented_json(const JsonValue& value);

// Parses free-form JSON from a peer or a file (a reply that is not one of our
// records) under the same rules as record texts: nesting past 128 refused,
// faults with line and column. A key repeated in one object keeps its last value.
std::expected<JsonValue, std::string> parse_json_text(std::string_view text);

}  // namespace qv
