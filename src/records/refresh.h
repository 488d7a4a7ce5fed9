#pragma once

// The identity provider's reply to a token refresh.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace qv {

struct RefreshResponse {
  std::string id_token;
  std::string refresh_token;
  std::string expires_in;  // decimal seconds as the provider sent them; not interpreted here
  std::optional<std::string> user_id;
  bool operator==(const RefreshResponse&) const = default;
};

// Object form, or array form of exactly four elements.
std::expected<RefreshResponse, JsonFault> refresh_response_from_map(const JsonNode& node,
                                                                    JsonSource source);

// Reads the whole reply body; a fault comes back described with its line and column.
std::expected<RefreshResponse, std::string> parse_refresh_response(std::string_view body);

}  // namespace qv
