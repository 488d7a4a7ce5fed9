/*
 * Turns JSON text from a service into a value tree and looks members up in it. The text is first
 * scanned for nesting and only then parsed, and either step's refusal comes back as an error text.
 * The lookups answer null instead of throwing, and what they return points into the tree passed
 * in, so it is valid only while that tree lives unchanged.
 */
#include "commands/analysis/peer_json.h"

namespace qv {
namespace {

bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The character after a backslash is skipped, so an escaped quote does not end the string
        // and brackets behind it stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // With a limit of 128, the 128th open bracket passes and the 129th is refused, before the
      // parser has built anything.
      if (++depth > kMaxPeerJsonDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_peer_json(std::string_view text) {
  if (nests_too_deep(text)) {
    return std::unexpected("nesting deeper than " + std::to_string(kMaxPeerJsonDepth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (const size_t end = what.find("] "); end != std::string_view::npos) {
        what.remove_prefix(end + 2);
      }
    }
    return std::unexpected(std::string(what));
  }
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_at(const nlohmann::json& value,
                           std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &value;
  for (const std::string_view key : path) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

}  // namespace qv
