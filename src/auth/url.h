#pragma once

// A small absolute-URL reader: just what sign-in links and the opener need.
// It splits a URL into its parts and decodes its query as form data; it does
// not normalise paths, resolve relative references or map host names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct Url {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // as written; present only after "//"
  std::optional<uint16_t> port;
  std::string path;
  std::optional<std::string> query;     // raw, without the "?"
  std::optional<std::string> fragment;  // raw, without the "#"
};

// Parses an absolute URL ("scheme:rest"). The error is a short description of
// the fault, such as "relative URL without a scheme".
std::expected<Url, std::string> parse_url(std::string_view text);

// The query's pairs in order, decoded as form data: "+" is a blank, percent
// escapes are decoded, a piece without "=" has an empty value, empty pieces
// are skipped. Bytes that do not form UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> query_pairs(const Url& url);

// The value of the last pair with exactly this key.
std::optional<std::string> last_query_value(const Url& url, std::string_view key);

}  // namespace qv
