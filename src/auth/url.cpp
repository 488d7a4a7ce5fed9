/*
 * Splits an absolute URL into its parts by cutting the text at its first delimiters, then reads
 * the raw query as form data on request. parse_url refuses blanks and control bytes, takes the
 * scheme, cuts fragment and query off the rest, and hands what stands between "//" and the next
 * "/" to parse_authority, which fills in host and port. Path, query and fragment stay undecoded in
 * Url; query_pairs decodes them piece by piece, and last_query_value searches its result. Faults
 * come back as error texts, and no partly filled Url is returned with them.
 */
#include "auth/url.h"

#include <charconv>

#include "base/unicode.h"

namespace qv {

namespace {

// Plain range tests do not depend on the locale and, unlike std::isalpha, are defined for negative
// char values.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 3986 reg-name characters, plus any non-ASCII byte (an international name as written).
bool is_host_char(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would fail this comparison without
  // the cast.
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool is_ipv6_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Schemes whose URLs name a server and so must carry a host.
bool needs_host(std::string_view scheme) {
  // Compares with lower-case names, so the scheme must already have been lowered by parse_url.
  return scheme == "http" || scheme == "https";
}

// Gives -1 for anything but a hex digit, which form_decode uses to tell a real escape from a stray
// "%".
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is kept as it stands: "%41" becomes "A", while "%4" and
// "%zz" stay unchanged.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Escapes may spell bytes that are not UTF-8; the texts go on into files and JSON.
  Utf8Decoder decoder;
  // Decoding UTF-8 waits until all escapes are bytes, because one character may be spread over
  // several, as in "%C3%A9".
  std::string out = decoder.feed(bytes);
  out += decoder.finish();
  return out;
}

std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
  // The last "@" ends the user information, so "a@b@c" has the host "c".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information is not kept
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // An IPv6 address has colons of its own, so the port is looked for only after "]". The brackets
  // stay part of the host.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!is_ipv6_char(c)) return std::unexpected("invalid IPv6 address");
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid IPv6 address");
      has_port = true;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port = authority.substr(colon + 1);
  }
  // A bracketed host was checked above, and "[" would fail this test, so an empty view is looped
  // over instead.
  for (const char c : host.starts_with('[') ? std::string_view() : host) {
    if (!is_host_char(c)) return std::unexpected("invalid host character");
  }
  if (host.empty() && needs_host(url.scheme)) return std::unexpected("empty host");
  url.host = std::string(host);
  if (has_port && !port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    const bool digits_only = port.find_first_not_of("0123456789") == std::string_view::npos;
    // "65536" fails the range test; a number too big for unsigned already fails through ec.
    // Leading zeros pass: "0080" is 80.
    if (!digits_only || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected("invalid port number");
    }
    url.port = static_cast<uint16_t>(value);
  }
  return {};
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  if (text.empty()) return std::unexpected("empty input");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::unexpected("invalid character");
  }

  Url url;
  const size_t colon = text.find(':');
  // The first character must be a letter, so "/a:b" is refused here even though it has a colon.
  if (colon == 0 || colon == std::string_view::npos || !is_alpha(text.front())) {
    return std::unexpected("relative URL without a scheme");
  }
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a scheme");
    }
    url.scheme.push_back(to_lower(c));
  }

  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first, since it may hold a "?" of its own: "x:p#a?b" has the fragment "a?b"
  // and no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A bare "?" sets an empty query, which differs from no query at all.
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (auto parsed = parse_authority(rest.substr(0, slash), url); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (needs_host(url.scheme)) {
    return std::unexpected("empty host");
  }
  url.path = std::string(rest);
  return url;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const Url& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!url.query) return pairs;
  std::string_view query = *url.query;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its key or value.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      // Only the first "=" separates: "a=b=c" gives the key "a" and the value "b=c".
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

std::optional<std::string> last_query_value(const Url& url, std::string_view key) {
  std::optional<std::string> value;
  for (auto& [k, v] : query_pairs(url)) {
    // Later matches overwrite earlier ones, so "a=1&a=2" gives "2". The pairs are a temporary
    // list, so moving out of them leaves the Url untouched.
    if (k == key) value = std::move(v);
  }
  return value;
}

}  // namespace qv
