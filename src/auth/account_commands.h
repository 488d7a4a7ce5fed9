#pragma once

// The account's commands: all six are synchronous.

#include <string_view>

#include "lib/command.h"
#include "lib/command_registry.h"
#include "platform/url_opener.h"
#include "platform/user_protection.h"

namespace qv {

struct AppState;

// {"signed_in":…,"email":…}
CommandResult get_account_status(AppState& state);

// Null after signing out.
CommandResult sign_out(AppState& state);

// Null after storing the session with both texts unchanged.
CommandResult store_auth_session(AppState& state, std::string_view refresh_token,
                                 std::string_view id_token,
                                 const UserProtection& protection = user_protection());

// The sign-in page's address.
CommandResult get_signin_url();

// Opens a web address in the user's browser. Only http and https are handed
// on: anything else could start a local program. Null, or "failed to open url: …".
CommandResult open_external_url(std::string_view url, const UrlOpener& opener = url_opener());

// get_account_status, sign_out, store_auth_session, store_auth_from_url,
// get_signin_url, open_external_url.
void add_account_commands(CommandTable& table);

}  // namespace qv
