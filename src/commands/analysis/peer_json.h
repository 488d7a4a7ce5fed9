#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

inline constexpr int kMaxPeerJsonDepth = 128;

// Parses JSON received from a service. Nesting deeper than kMaxPeerJsonDepth is
// refused like a syntax error; the error is a description of the fault.
std::expected<nlohmann::json, std::string> parse_peer_json(std::string_view text);

// The member `key` of an object, or null when `value` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// The text at a path of object keys, or null when any step is missing or the
// value there is not a string.
const std::string* text_at(const nlohmann::json& value,
                           std::initializer_list<std::string_view> path);

}  // namespace qv
