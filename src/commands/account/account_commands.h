#pragma once

#include "lib/command_registry.h"

namespace qv {

// get_account_status, sign_out, store_auth_session, store_auth_from_url,
// get_signin_url and open_external_url: all synchronous.
void add_account_commands(CommandTable& table);

}  // namespace qv
