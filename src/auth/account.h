#pragma once

// The bodies of the account's commands; src/commands/account registers them.

#include <string_view>

#include "lib/command.h"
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
                                 std::string_view id_token, const UserProtection& protection);

// The sign-in page's address.
CommandResult get_signin_url();

// Opens a web address in the user's browser. Only http and https are handed
// on: anything else could start a local program. Null, or "failed to open url: …".
CommandResult open_external_url(std::string_view url, const UrlOpener& opener);

}  // namespace qv
