/*
 * Turns a token-refresh reply into a RefreshResponse. The text entry point hands
 * refresh_response_from_map to read_record_text, and that function hands a field table and a
 * callback to read_record_fields, which drives the filling. A fault comes back in place of the
 * record, so a caller never receives a half-filled one.
 */
#include "records/refresh.h"

#include <array>

namespace qv {

namespace {

// The callback below picks the member by position in this table, so index 2 must stay expires_in.
// Reorder the two together.
constexpr std::array<FieldKey, 4> kRefreshFields{{
    {"id_token", true},
    {"refresh_token", true},
    {"expires_in", true},
    {"user_id", false},
}};
constexpr RecordShape kRefreshShape{"RefreshResponse", kRefreshFields, 4};

}  // namespace

std::expected<RefreshResponse, JsonFault> refresh_response_from_map(const JsonNode& node,
                                                                    JsonSource source) {
  RefreshResponse reply;
  auto fault =
      read_record_fields(node, source, kRefreshShape,
                         [&](size_t index, const JsonNode& value) -> std::optional<JsonFault> {
                           switch (index) {
                             case 0:
                               return read_text_field(value, reply.id_token);
                             case 1:
                               return read_text_field(value, reply.refresh_token);
                             case 2:
                               return read_text_field(value, reply.expires_in);
                             // Index 3, user_id, is the one entry whose flag is false.
                             default:
                               return read_optional_text_field(value, reply.user_id);
                           }
                         });
  if (fault) return std::unexpected(std::move(*fault));
  return reply;
}

std::expected<RefreshResponse, std::string> parse_refresh_response(std::string_view body) {
  return read_record_text<RefreshResponse>(body, refresh_response_from_map);
}

}  // namespace qv
