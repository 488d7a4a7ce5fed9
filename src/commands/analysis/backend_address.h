#pragma once

#include <string_view>

namespace qv {

// Whether the user's identity token may go to this address: https, or plain
// http to a loopback host (a local test service). Parsed as the HTTP library
// will parse it for the request, so the two can never disagree.
bool may_carry_identity_token(std::string_view url);

}  // namespace qv
