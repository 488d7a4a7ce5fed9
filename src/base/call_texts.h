#pragma once

// Texts a page's call is answered with, whichever side answers it.

#include <string>
#include <string_view>

namespace qv {

// The answer to a call of a name nobody answers: "Command <name> not found",
// the name repeated only as far as its first 1,000 characters.
std::string command_not_found_text(std::string_view name);

}  // namespace qv
