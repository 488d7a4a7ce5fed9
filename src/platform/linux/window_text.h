#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// UTF-8 bytes from a window property; each invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// ISO 8859-1 text (the STRING property type) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// The longest start of a text that fits in `units` UTF-16 code units. A
// character of two units cut in half leaves its first unit, an unpaired
// surrogate, which becomes U+FFFD.
std::string cut_to_utf16_units(std::string_view utf8, size_t units);

// A file name without its last extension; the name itself when it has no dot
// after its first character.
std::string file_stem(std::string_view file_name);

}  // namespace qv
