/*
 * Decides whether an address may receive the identity token by splitting it with libcurl's URL
 * parser and testing scheme and host. Anything that cannot be parsed, or lacks either part, is
 * refused.
 */
#include "commands/analysis/backend_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <string>

namespace qv {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

// Folds only ASCII capitals, 'H' (72) to 'h' (104), whatever the locale; `lower` must already be
// lowercase.
bool equals_lowercase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  // The HTTP library resolves "localhost" to the loopback addresses itself.
  if (equals_lowercase(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  // libcurl returns an IPv6 host with its brackets, which inet_pton does not accept: "[::1]"
  // becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

bool may_carry_identity_token(std::string_view url) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  // With no flags set, an address without a scheme is an error instead of being given a guessed
  // one.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return false;
  const CurlText scheme(scheme_raw);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK) return false;
  const CurlText host(host_raw);
  if (equals_lowercase(scheme.get(), "https")) return true;
  return equals_lowercase(scheme.get(), "http") && is_loopback_host(host.get());
}

}  // namespace qv
