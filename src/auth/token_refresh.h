#pragma once

// A valid identity token for the hosted analysis: the cached one while it
// lasts, else one fetched from the identity provider's secure-token endpoint
// with the stored refresh token. Blocks for the request; run it off the UI thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/unix_clock.h"
#include "lib/auth_state.h"
#include "platform/user_protection.h"

namespace qv {

// The lifetime assumed when the reply's "expires_in" is not a plain number.
inline constexpr uint64_t kDefaultExpiresIn = 3600;
// Taken off the reply's lifetime, so that a token is not used up to its last second.
inline constexpr uint64_t kRefreshMargin = 60;

inline constexpr std::string_view kNotSignedIn = "NOT_SIGNED_IN";
// What a refresh answers, without asking anyone, in a build made without the key.
inline constexpr std::string_view kNoWebApiKey =
    "token refresh request failed: this build has no identity web API key (set the build "
    "setting QV_IDENTITY_WEB_API_KEY)";

// The identity provider's web API key, fixed when the program is built.
std::string_view identity_web_api_key();
// The secure-token endpoint's base address (no path), fixed when the program is built.
std::string_view secure_token_base_url();

// An optional "+" and one or more decimal digits that fit 64 bits; anything
// else gives kDefaultExpiresIn.
uint64_t parse_expires_in(std::string_view text);

// now + (lifetime - kRefreshMargin), or now for a lifetime under the margin;
// stops at the largest second.
uint64_t refreshed_token_expiry(uint64_t now, uint64_t lifetime);

// True when an error reply says the refresh token or the account is no longer valid.
bool ends_session(std::string_view error_body);

class TokenRefresher {
 public:
  // `endpoint_base` is the address before "/v1/token", without a "/" at its end.
  // `protection` seals a refresh token the provider hands out in exchange.
  TokenRefresher(std::string endpoint_base, std::string web_api_key,
                 const UserProtection& protection, UnixClock clock = unix_now);

  // The identity token, or one of the error texts "NOT_SIGNED_IN",
  // "token refresh request failed: …" (kNoWebApiKey when the key is empty), "token refresh failed:
  // …", "failed to parse refresh response: …" (none of them holds the address or the key), or the
  // lock-failure text.
  std::expected<std::string, std::string> get_valid_id_token(AuthState& auth) const;

 private:
  std::string endpoint_base_;
  std::string web_api_key_;
  const UserProtection* protection_;
  UnixClock clock_;
};

// The same with the built-in endpoint and key.
std::expected<std::string, std::string> get_valid_id_token(AuthState& auth,
                                                           const UserProtection& protection);

}  // namespace qv
