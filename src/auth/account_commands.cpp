/*
 * Binds the account's commands to a command table and holds the functions most of them run. A
 * handler takes its text arguments by name, stops at the first one that is missing or wrong, and
 * passes the rest to its function together with the call's AppState where the session is needed.
 * What comes back is a JSON value, null when there is nothing to tell, or an error text for the
 * caller.
 */
#include "auth/account_commands.h"

#include <fmt/format.h>

#include "auth/deep_link.h"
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
  // account_status fails only on a poisoned lock, so one fixed text covers it.
  if (!status) return std::unexpected(lock_failure());
  return account_status_json(*status);
}

CommandResult sign_out(AppState& state) {
  if (!clear_auth_session(state.auth_state)) return std::unexpected(lock_failure());
  return JsonValue(nullptr);
}

CommandResult store_auth_session(AppState& state, std::string_view refresh_token,
                                 std::string_view id_token, const UserProtection& protection) {
  if (!store_auth_tokens(state.auth_state, refresh_token, id_token, protection)) {
    return std::unexpected(lock_failure());
  }
  return JsonValue(nullptr);
}

CommandResult get_signin_url() {
  return JsonValue(read_signin_url());
}

CommandResult open_external_url(std::string_view url, const UrlOpener& opener) {
  const auto parsed = parse_url(url);
  // The parse result must be tested before its scheme is read; "mailto:" and "file:" links end
  // here with the same text as a malformed address.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::unexpected(std::string("failed to open url: unsupported scheme"));
  }
  if (auto opened = opener.open(url); !opened) {
    return std::unexpected(fmt::format("failed to open url: {}", opened.error()));
  }
  return JsonValue(nullptr);
}

// The handlers capture nothing and take all they need from the call, so the table may outlive this
// function freely. Those that use the session dereference ctx.state without a test: a call context
// must carry a live AppState.
void add_account_commands(CommandTable& table) {
  table.add_sync("get_account_status", [](const CallArgs&, const CallContext& ctx) {
    return get_account_status(*ctx.state);
  });
  table.add_sync("sign_out",
                 [](const CallArgs&, const CallContext& ctx) { return sign_out(*ctx.state); });
  table.add_sync("store_auth_session",
                 [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                   // Both arguments are read before anything is stored, so a call that lacks
                   // "idToken" leaves the current session untouched.
                   auto refresh_token = args.text("refreshToken");
                   if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
                   auto id_token = args.text("idToken");
                   if (!id_token) return std::unexpected(std::move(id_token.error()));
                   return store_auth_session(*ctx.state, *refresh_token, *id_token);
                 });
  table.add_sync("store_auth_from_url",
                 [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                   auto url = args.text("url");
                   if (!url) return std::unexpected(std::move(url.error()));
                   return store_auth_from_url(*ctx.state, *url);
                 });
  table.add_sync("get_signin_url",
                 [](const CallArgs&, const CallContext&) { return get_signin_url(); });
  table.add_sync("open_external_url", [](const CallArgs& args, const CallContext&) -> CommandResult {
    auto url = args.text("url");
    if (!url) return std::unexpected(std::move(url.error()));
    return open_external_url(*url);
  });
}

}  // namespace qv
