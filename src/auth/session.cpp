/*
 * Keeps the sign-in session in step between two files and the guarded fields of AuthState.
 * Restore, sign-in, sign-out and token rotation run under the change mutex, so they cannot
 * interleave. The first three end in finish_change, which raises the generation; a token refresh
 * that started earlier sees the new number and drops its reply. Status queries take only the lock
 * of the field they read.
 */
#include "auth/session.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "auth/id_token.h"
#include "base/data_folder.h"
#include "base/files.h"
#include "lib/app_state.h"
#include "platform/protected_file.h"

namespace qv {

namespace {

std::filesystem::path session_file(std::string_view name) {
  return app_data_folder() / std::string(name);
}

// Called last by every change, under the change lock: a refresh that reads the
// new generation is sure to read the new fields after it.
std::expected<void, LockPoisoned> finish_change(AuthState& auth, bool fields_ok) {
  // The generation goes up even when a field could not be set, because other fields may have
  // changed by then. Only afterwards is the failure reported.
  const auto advanced = auth.generation.with([](uint64_t& generation) { ++generation; });
  if (!advanced || !fields_ok) return std::unexpected(LockPoisoned{});
  return {};
}

}  // namespace

std::expected<void, LockPoisoned> restore_auth_session(AuthState& auth,
                                                       const UserProtection& protection) {
  std::lock_guard change(auth.change_mutex);
  bool ok = true;
  const auto token_path = session_file(kRefreshTokenFile);
  if (auto token = read_protected_file(token_path, protection)) {
    // The rewrite has to come before the text is moved into the field below.
    if (token->form == TextForm::kPlain) {
      (void)write_protected_file(token_path, token->text, protection);
    }
    // The set stands to the left of && so that it runs even after an earlier failure; the other
    // way round, one poisoned field would keep the rest from being set.
    ok = auth.refresh_token.set(std::move(token->text)).has_value() && ok;
  }
  // The address comes out of an identity token of up to kSessionTokenLimit
  // bytes, so its file is read as far as a token's.
  if (auto email = read_trimmed_file(session_file(kEmailFile), kSecretFileLimit)) {
    ok = auth.email.set(std::move(*email)).has_value() && ok;
  }
  return finish_change(auth, ok);
}

std::expected<void, std::string> store_auth_tokens(AuthState& auth, std::string_view refresh_token,
                                                   std::string_view id_token,
                                                   const UserProtection& protection,
                                                   const UnixClock& clock) {
  // Both lengths are checked before the lock is taken or a file is touched. A token of exactly
  // kSessionTokenLimit bytes still passes.
  if (refresh_token.size() > kSessionTokenLimit)
    return std::unexpected(
        fmt::format("the refresh token is longer than {} bytes", kSessionTokenLimit));
  if (id_token.size() > kSessionTokenLimit)
    return std::unexpected(
        fmt::format("the identity token is longer than {} bytes", kSessionTokenLimit));
  std::lock_guard change(auth.change_mutex);
  bool ok = true;
  (void)write_protected_file(session_file(kRefreshTokenFile), refresh_token, protection);
  ok = auth.refresh_token.set(std::string(refresh_token)).has_value() && ok;

  // The address is written to its file first, since the next step moves it away.
  if (auto email = email_from_id_token(id_token)) {
    (void)write_file_atomic(session_file(kEmailFile), *email, 0600);
    ok = auth.email.set(std::move(*email)).has_value() && ok;
  }

  // With the clock at 1000000 the token expires at 1003000, and 1002999 is the last second in
  // which the cache hands it out.
  const uint64_t expires_at = saturating_add(clock(), kSessionTokenLifetime);
  ok = auth.id_token_cache.set(IdTokenCache{std::string(id_token), expires_at}).has_value() && ok;
  if (!finish_change(auth, ok)) return std::unexpected(std::string(kLockFailureText));
  return {};
}

std::expected<void, LockPoisoned> clear_auth_session(AuthState& auth) {
  // The mutex is not recursive: a caller that already holds it must use the overload below, or it
  // would lock itself out.
  ChangeLock change(auth.change_mutex);
  return clear_auth_session(auth, change);
}

std::expected<void, LockPoisoned> clear_auth_session(AuthState& auth, const ChangeLock&) {
  (void)remove_file(session_file(kRefreshTokenFile));
  (void)remove_file(session_file(kEmailFile));
  bool ok = auth.refresh_token.set(std::nullopt).has_value();
  ok = auth.email.set(std::nullopt).has_value() && ok;
  ok = auth.id_token_cache.set(std::nullopt).has_value() && ok;
  // Raised last, while the caller still holds the change lock, so a refresh waiting for that lock
  // finds the new generation along with the emptied fields.
  return finish_change(auth, ok);
}

std::expected<void, LockPoisoned> store_rotated_refresh_token(AuthState& auth,
                                                              std::string_view refresh_token,
                                                              const ChangeLock&,
                                                              const UserProtection& protection) {
  (void)write_protected_file(session_file(kRefreshTokenFile), refresh_token, protection);
  // No finish_change here: rotation belongs to the same session, and a new generation would make
  // other refreshes under way throw their replies away.
  return auth.refresh_token.set(std::string(refresh_token));
}

std::expected<AccountStatus, LockPoisoned> account_status(AppState& state) {
  AccountStatus status;
  // Only the yes or no leaves the lock; the token itself is not copied out.
  auto token = state.auth_state.refresh_token.with(
      [](const std::optional<std::string>& t) { return t.has_value(); });
  if (!token) return std::unexpected(token.error());
  // The refresh token alone decides this. An e-mail address can be there without it, for example
  // when only the address file could be restored.
  status.signed_in = *token;
  auto email = state.auth_state.email.get();
  if (!email) return std::unexpected(email.error());
  status.email = std::move(*email);
  return status;
}

JsonValue account_status_json(const AccountStatus& status) {
  JsonValue json = JsonValue::object();
  json["signed_in"] = status.signed_in;
  json["email"] = status.email ? JsonValue(*status.email) : JsonValue(nullptr);
  return json;
}

std::string account_status_to_json(const AccountStatus& status) {
  return account_status_json(status).dump();
}

}  // namespace qv
