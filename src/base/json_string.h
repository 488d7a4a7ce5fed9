#pragma once

// Writing text as a JSON string, the one rule every JSON writer of the program
// follows: only the quotation mark, the backslash and the control characters
// below U+0020 escaped; every other character stays UTF-8.

#include <string>
#include <string_view>

namespace qv {

// Appends `text` as a JSON string, exactly as nlohmann's writer writes a
// string value (bytes that are not UTF-8 become U+FFFD). Runs of characters
// that need no escape (all of base64) are copied whole.
void append_json_string(std::string& out, std::string_view text);

}  // namespace qv
