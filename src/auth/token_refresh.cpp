/*
 * Hands out an identity token that has not expired, from the cache if possible, else by a request
 * to the token endpoint. get_valid_id_token notes the session's generation, sends the refresh
 * token with no lock held, then takes the change lock and uses the outcome only if the generation
 * is still the same. A new token is cached and returned, a session the provider has ended is
 * cleared, and other failures give an error text and leave the session alone.
 */
#include "auth/token_refresh.h"

#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "auth/session.h"
#include "base/http_client.h"
#include "base/unicode.h"
#include "records/refresh.h"

#ifndef QV_IDENTITY_WEB_API_KEY
#error "QV_IDENTITY_WEB_API_KEY must be set by the build"
#endif
#ifndef QV_SECURE_TOKEN_BASE_URL
#error "QV_SECURE_TOKEN_BASE_URL must be set by the build"
#endif

namespace qv {

namespace {

// Searched for in this order; any one of them ends the session.
constexpr std::array<std::string_view, 5> kSessionEndingCodes{
    "TOKEN_EXPIRED", "INVALID_REFRESH_TOKEN", "PROJECT_NUMBER_MISMATCH", "USER_NOT_FOUND",
    "USER_DISABLED"};

// Plain ranges do not depend on the locale and, unlike isalnum, accept negative char values.
bool is_form_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

// application/x-www-form-urlencoded
std::string form_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_form_safe(c)) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // The cast keeps bytes above 0x7F from turning negative: "é" in UTF-8 becomes "%C3%A9", and
      // a literal "+" becomes "%2B" so that it is not read as a space.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string lossy_text(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string text = decoder.feed(bytes);
  return text + decoder.finish();
}

class ReplyCollector final : public HttpReplyHandler {
 public:
  void on_head(const HttpHead& head) override { status = head.status; }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  // Stays 0 until a head arrives, which falls outside 200 to 299 and so never counts as success.
  int status = 0;
  std::string body;
};

// What the identity provider made of one refresh request.
struct Refreshed {
  RefreshResponse reply;
};
struct SessionEnded {};
struct RefreshFailed {
  std::string text;
};
using Exchange = std::variant<Refreshed, SessionEnded, RefreshFailed>;

Exchange exchange_refresh_token(const std::string& endpoint_base, const std::string& web_api_key,
                                std::string_view refresh_token) {
  auto client = HttpClient::create();
  if (!client)
    return RefreshFailed{fmt::format("token refresh request failed: {}", client.error())};

  HttpRequest request;
  request.url = fmt::format("{}/v1/token?key={}", endpoint_base, percent_encode(web_api_key));
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = "grant_type=refresh_token&refresh_token=" + form_encode(refresh_token);

  ReplyCollector collector;
  const auto sent = client->post(request, collector);
  // Only a failure at the send stage returns at once. After a later one a status may already be
  // known, and the checks below use it to choose the error.
  if (!sent && sent.error().stage == HttpFailure::Stage::kSend) {
    return RefreshFailed{fmt::format("token refresh request failed: {}", sent.error().description)};
  }
  const bool success = collector.status >= 200 && collector.status <= 299;
  if (!success) {
    // A body that broke off counts as empty.
    const std::string text = sent ? lossy_text(collector.body) : std::string();
    // The codes are looked for before the body is reported, as they end the session instead of
    // giving an error text.
    if (ends_session(text)) return SessionEnded{};
    return RefreshFailed{fmt::format("token refresh failed: {}", text)};
  }
  // A success status with a broken-off body is no success: part of a reply must not reach the
  // parser.
  if (!sent) {
    return RefreshFailed{
        fmt::format("failed to parse refresh response: {}", sent.error().description)};
  }
  auto reply = parse_refresh_response(collector.body);
  if (!reply)
    return RefreshFailed{fmt::format("failed to parse refresh response: {}", reply.error())};
  return Refreshed{std::move(*reply)};
}

std::string lock_failure() {
  return std::string(kLockFailureText);
}

}  // namespace

std::string_view identity_web_api_key() {
  return QV_IDENTITY_WEB_API_KEY;
}

std::string_view secure_token_base_url() {
  return QV_SECURE_TOKEN_BASE_URL;
}

uint64_t parse_expires_in(std::string_view text) {
  // One leading "+" is allowed: "+60" gives 60, while "+", "++5", "-1" and "1h" all give the
  // default.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultExpiresIn;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultExpiresIn;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it happens. With 1844674407370955161 read so far, a 5 still fits
    // and gives the largest uint64_t; a 6 gives the default.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return kDefaultExpiresIn;
    value = value * 10 + digit;
  }
  return value;
}

uint64_t refreshed_token_expiry(uint64_t now, uint64_t lifetime) {
  // The margin makes a token expire early here, so it is renewed in time. A lifetime below the
  // margin would wrap around when subtracted; it counts as 0, and the token is then expired for
  // the cache at once.
  return saturating_add(now, lifetime >= kRefreshMargin ? lifetime - kRefreshMargin : 0);
}

bool ends_session(std::string_view error_body) {
  for (const std::string_view code : kSessionEndingCodes) {
    // A plain, case-sensitive search through the whole body, so the code is found wherever the
    // reply puts it. An empty body ends nothing.
    if (error_body.find(code) != std::string_view::npos) return true;
  }
  return false;
}

// Only the address of `protection` is kept, so it must outlive the refresher.
TokenRefresher::TokenRefresher(std::string endpoint_base, std::string web_api_key,
                               const UserProtection& protection, UnixClock clock)
    : endpoint_base_(std::move(endpoint_base)),
      web_api_key_(std::move(web_api_key)),
      protection_(&protection),
      clock_(std::move(clock)) {}

std::expected<std::string, std::string> TokenRefresher::get_valid_id_token(AuthState& auth) const {
  // Goes round again only when the session changed while a request was out.
  for (;;) {
    const uint64_t now = clock_();
    auto cached = auth.id_token_cache.with(
        [&](const std::optional<IdTokenCache>& cache) -> std::optional<std::string> {
          // The comparison is strict: a token whose expiry equals the current second is no longer
          // handed out.
          if (cache && now < cache->expires_at) return cache->token;
          return std::nullopt;
        });
    if (!cached) return std::unexpected(lock_failure());
    if (*cached) return std::move(**cached);

    // The generation is read before the token: a token read after a change is
    // then never taken for one of an older session.
    const auto started_under = auth.generation.get();
    if (!started_under) return std::unexpected(lock_failure());
    auto sent_token = auth.refresh_token.get();
    if (!sent_token) return std::unexpected(lock_failure());
    if (!*sent_token) return std::unexpected(std::string(kNotSignedIn));
    // The provider refuses an empty key whatever the token; say what is missing instead.
    if (web_api_key_.empty()) return std::unexpected(std::string(kNoWebApiKey));

    // No lock is held during the request, so a sign-out or sign-in need not wait for the network.
    Exchange outcome = exchange_refresh_token(endpoint_base_, web_api_key_, **sent_token);

    // Held until this round ends, so the session cannot change between the generation check and
    // the writes that rely on it.
    ChangeLock change(auth.change_mutex);
    const auto current = auth.generation.get();
    if (!current) return std::unexpected(lock_failure());
    // The outcome is dropped whatever it was: "session ended" for the old token must not clear a
    // new session. After a sign-out the next round finds no refresh token and answers
    // kNotSignedIn.
    if (*current != *started_under) continue;  // a sign-out or a new sign-in came first

    if (auto* failed = std::get_if<RefreshFailed>(&outcome)) {
      return std::unexpected(std::move(failed->text));
    }
    if (std::holds_alternative<SessionEnded>(outcome)) {
      // The held lock is passed along, as the overload without it would lock the same mutex again.
      // The clearing also raises the generation, which sends other waiting refreshes round again.
      if (!clear_auth_session(auth, change)) return std::unexpected(lock_failure());
      return std::unexpected(std::string(kNotSignedIn));
    }
    RefreshResponse& reply = std::get<Refreshed>(outcome).reply;
    // The file and the field are written only when the provider handed out a different token.
    if (reply.refresh_token != **sent_token) {
      if (!store_rotated_refresh_token(auth, reply.refresh_token, change, *protection_)) {
        return std::unexpected(lock_failure());
      }
    }
    // The clock is read again because `now` dates from before the request, which may have taken a
    // while.
    const uint64_t expires_at =
        refreshed_token_expiry(clock_(), parse_expires_in(reply.expires_in));
    // The token is copied into the cache, since the return below moves it out of the reply.
    if (!auth.id_token_cache.set(IdTokenCache{reply.id_token, expires_at})) {
      return std::unexpected(lock_failure());
    }
    return std::move(reply.id_token);
  }
}

std::expected<std::string, std::string> get_valid_id_token(AuthState& auth,
                                                           const UserProtection& protection) {
  // A refresher for one call is enough: the cache and the session live in AuthState, so nothing is
  // lost with it.
  return TokenRefresher(std::string(secure_token_base_url()), std::string(identity_web_api_key()),
                        protection)
      .get_valid_id_token(auth);
}

}  // namespace qv
