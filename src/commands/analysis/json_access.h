#pragma once

// Looking into free-form JSON from a service: a missing step or a value of the
// wrong kind reads as absent, never as a fault.

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"

namespace qv {

// The member `key` of an object, or null when `value` is no object or lacks it.
const JsonValue* member(const JsonValue& value, std::string_view key);

// The text at a path of object keys, or null when any step is missing or the
// value there is not a string.
const std::string* text_at(const JsonValue& value, std::initializer_list<std::string_view> path);

// A path of object keys; "[]" stands for any of an array's first kKeptItems
// items.
using JsonPath = std::vector<std::string_view>;
inline constexpr size_t kKeptItems = 4;
// Deeper than this no answer's JSON goes.
inline constexpr size_t kJsonDepthLimit = 64;
// Up to this size a text is parsed whole.
inline constexpr size_t kWholeParseLimit = 64 * 1024;

// Parses `text` as parse_json_text does up to kWholeParseLimit; past it keeps
// only what lies on `paths`: any other member, and an array's items past the
// first kKeptItems, is read past without being held, so a large value that no
// one reads costs no memory. Text that is not JSON, or nests deeper than
// kJsonDepthLimit, gives the parser's description.
std::expected<JsonValue, std::string> parse_json_fields(std::string_view text,
                                                        std::span<const JsonPath> paths);

}  // namespace qv
