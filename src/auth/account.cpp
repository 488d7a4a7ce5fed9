/*
 * Does the work behind the account commands and turns each outcome into a JSON value or an error
 * text. The session functions do their own locking, so the bodies here mostly translate results:
 * null for a change that went through, an object for the status, a fixed text when a lock is
 * poisoned.
 */
#include "auth/account.h"

#include <fmt/format.h>

#include "auth/service_urls.h"
#include "auth/session.h"
#include "auth/url.h"
#include "lib/app_state.h"

namespace qv {

namespace {

std::string lock_failure() {
  return std::string(kLockFailureText);
}

}  // namespace

CommandResult get_account_status(AppState& state) {
  auto status = account_status(state);
  if (!status) return std::unexpected(lock_failure());
  return account_status_json(*status);
}

CommandResult sign_out(AppState& state) {
  if (!clear_auth_session(state.auth_state)) return std::unexpected(lock_failure());
  return JsonValue(nullptr);
}

CommandResult store_auth_session(AppState& state, std::string_view refresh_token,
                                 std::string_view id_token, const UserProtection& protection) {
  if (auto stored = store_auth_tokens(state.auth_state, refresh_token, id_token, protection);
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return JsonValue(nullptr);
}

CommandResult get_signin_url() {
  return JsonValue(read_signin_url());
}

CommandResult open_external_url(std::string_view url, const UrlOpener& opener) {
  const auto parsed = parse_url(url);
  // Text that does not parse gets the same answer as a refused scheme. A "file:" link stops here,
  // before the opener sees it.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::unexpected(std::string("failed to open url: unsupported scheme"));
  }
  if (auto opened = opener.open(url); !opened) {
    return std::unexpected(fmt::format("failed to open url: {}", opened.error()));
  }
  return JsonValue(nullptr);
}

}  // namespace qv
