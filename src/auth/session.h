#pragma once

// The sign-in session: the refresh token (a protected file), the account's
// e-mail address (a plain file) and the cached identity token (memory only).
// File writes and removals that fail are ignored; the fields change all the same.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/unix_clock.h"
#include "base/guarded.h"
#include "lib/auth_state.h"
#include "lib/command.h"
#include "platform/protected_file.h"
#include "platform/user_protection.h"

namespace qv {

struct AppState;

inline constexpr std::string_view kRefreshTokenFile = "auth_refresh_token";
inline constexpr std::string_view kEmailFile = "auth_email";

// How long an identity token handed over at sign-in is used, in seconds.
inline constexpr uint64_t kSessionTokenLifetime = 3000;

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  bool operator==(const AccountStatus&) const = default;
};

// Fills the refresh token and the e-mail address from their files; a file that
// is missing, unreadable, not UTF-8 or blank leaves its field as it is. A
// refresh token found as plain text is rewritten in the protected form.
std::expected<void, LockPoisoned> restore_auth_session(AuthState& auth,
                                                       const UserProtection& protection);

// The longest refresh or identity token a sign-in takes: the refresh token's
// file must read back, and so must the e-mail address the identity token
// carries. Real tokens are a few hundred bytes to a few KB.
inline constexpr size_t kSessionTokenLimit = kProtectedTextLimit;

// Signs in: stores the refresh token exactly as given, the e-mail address of
// the identity token when it has one (else the stored one stays), and caches
// the identity token for kSessionTokenLifetime seconds. A token longer than
// kSessionTokenLimit is refused before anything is stored ("the refresh token
// is longer than N bytes", "the identity token is longer than N bytes"); a
// poisoned lock gives kLockFailureText.
std::expected<void, std::string> store_auth_tokens(AuthState& auth, std::string_view refresh_token,
                                                   std::string_view id_token,
                                                   const UserProtection& protection,
                                                   const UnixClock& clock = unix_now);

// Signs out: removes both files and empties every field.
std::expected<void, LockPoisoned> clear_auth_session(AuthState& auth);

// Proof that the caller holds the session's change lock.
using ChangeLock = std::unique_lock<std::mutex>;

// clear_auth_session for a caller that holds the change lock.
std::expected<void, LockPoisoned> clear_auth_session(AuthState& auth, const ChangeLock& held);

// Keeps a refresh token handed out by the identity provider: the file, then the
// field. The session stays the same one.
std::expected<void, LockPoisoned> store_rotated_refresh_token(AuthState& auth,
                                                              std::string_view refresh_token,
                                                              const ChangeLock& held,
                                                              const UserProtection& protection);

std::expected<AccountStatus, LockPoisoned> account_status(AppState& state);

// {"signed_in":<bool>,"email":<text or null>}
JsonValue account_status_json(const AccountStatus& status);
std::string account_status_to_json(const AccountStatus& status);

}  // namespace qv
