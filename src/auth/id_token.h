#pragma once

// The little the program reads of an identity token: the account's e-mail
// address in its payload. Neither the signature nor any other claim is checked.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Strict unpadded base64url (RFC 4648 URL-safe alphabet): "=" or any other
// character outside the alphabet, a length that leaves one character over, or
// non-zero bits left over in the last character give none.
std::optional<std::string> decode_base64url(std::string_view text);

// The text member "email" of the JSON object in the token's second
// dot-separated part; none when any step fails.
std::optional<std::string> email_from_id_token(std::string_view id_token);

}  // namespace qv
