/*
 * Converts byte strings to UTF-8 and shortens texts and file names, in independent functions
 * without shared state.
 */
#include "platform/linux/window_text.h"

#include "base/unicode.h"

namespace qv {

std::string decode_utf8_lossy(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string text = decoder.feed(bytes);
  text += decoder.finish();
  return text;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Passed as a signed char, byte 0xE9 would be negative instead of U+00E9.
  for (char c : bytes) append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

std::string cut_to_utf16_units(std::string_view utf8, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length, so the input must be valid UTF-8.
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t needs = len == 4 ? 2 : 1;
    // With 2 units, "a" and U+1F600 need 3: one unit is left over, and the result is "a" plus
    // U+FFFD.
    if (used + needs > units) {
      std::string text(utf8.substr(0, i));
      if (used < units) text += "\xEF\xBF\xBD";  // half of a surrogate pair
      return text;
    }
    used += needs;
    i += len;
  }
  return std::string(utf8);
}

std::string file_stem(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // ".profile" stays whole, while "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

}  // namespace qv
