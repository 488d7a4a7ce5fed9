#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Unicode White_Space (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). U+FEFF is not.
bool is_white_space(char32_t c);

// Removes White_Space at both ends. The input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Length of the UTF-8 character that starts `bytes` (1 to 4); 0 when the bytes
// there are not one (invalid, cut short, or none).
size_t utf8_char_length(std::string_view bytes);

// Length of the run of ASCII (bytes below 0x80) at the start of `bytes`.
// Checks eight bytes at a time.
size_t ascii_run_length(std::string_view bytes);

// Length of the run of plain printable ASCII at the start of `bytes`: characters
// from U+0020 to U+007F other than the quotation mark and the backslash, i.e.
// those that JSON strings hold as they stand. Checks eight bytes at a time.
size_t plain_ascii_run(std::string_view bytes);

// Decodes UTF-8 arriving in pieces. Invalid bytes become U+FFFD, one per maximal
// invalid subpart; a character split across pieces is decoded whole.
class Utf8Decoder {
 public:
  // Returns the text complete so far; an unfinished character is kept back.
  std::string feed(std::string_view bytes);
  // Ends the input: an unfinished character becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;
};

// The most characters of a value from outside that an error text repeats.
inline constexpr size_t kQuotedTextLimit = 1000;

// `text` as an error text repeats it: whole when it has at most
// kQuotedTextLimit characters, else its first kQuotedTextLimit and "…". Counts
// a byte that starts no UTF-8 character as one.
std::string quoted_excerpt(std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace qv
