/*
 * Digs the e-mail address out of an identity token: cut out the second dot-separated part, decode
 * it as base64url, parse it as JSON and take its "email" member. Each step gives none on bad
 * input, and the next one runs only on a good result.
 */
#include "auth/id_token.h"

#include <cstdint>

#include "records/json_reader.h"

namespace qv {

namespace {

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
  // Four characters carry three bytes. One left over holds just 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    // At most 12 bits are pending here; older ones that shift out at the top were already written.
    // "TWE" gives "Ma" with two zero bits left, while "TWF" leaves 01 and is refused below.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // A canonical encoding pads its last character with zero bits.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  const size_t first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first_dot + 1);
  // Without a second dot, find gives npos and the whole rest is the payload.
  payload = payload.substr(0, payload.find('.'));

  const auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto root = parse_json_node(*bytes, JsonSource::kText);
  if (!root || root->kind != JsonNode::Kind::kObject) return std::nullopt;

  const JsonNode* email = nullptr;
  for (const JsonMember& member : root->members) {
    if (member.key != "email") continue;
    if (email) return std::nullopt;  // two claims: neither can be trusted to be the one
    email = &member.value;
  }
  if (!email || email->kind != JsonNode::Kind::kString) return std::nullopt;
  return email->text;
}

}  // namespace qv
