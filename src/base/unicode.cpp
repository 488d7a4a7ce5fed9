/*
 * Checks, decodes, trims and writes UTF-8. Most functions rest on one classifier, which looks at
 * the start of a view and reports a whole character, a broken one or one cut short; the callers
 * differ in what they make of the last two. Word-wide scans skip plain text quickly, and a byte
 * loop then finds the exact end. The decoder alone keeps state between calls, so its pieces must
 * arrive in order.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Eight bytes at a time: a word of text in whatever byte order, since only
// whether some byte matches matters, never which.
uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr uint64_t repeated(uint8_t byte) {
  return 0x0101010101010101ULL * byte;
}

// The high bit set in some byte when a byte of `word` equals `byte`.
uint64_t has_byte(uint64_t word, uint8_t byte) {
  // A matching byte becomes 0 in `x`, and 0 - 1 borrows into its high bit. The borrow can also
  // flag a 0x01 byte above a true match, so the result tells whether there is a match, not where.
  // Other bits are noise: callers must mask with 0x80 in each byte.
  const uint64_t x = word ^ repeated(byte);
  return (x - repeated(0x01)) & ~x;
}

// Length of the run of ASCII (below 0x80) at the start of `s`.
size_t ascii_run(std::string_view s) {
  size_t i = 0;
  while (i + 8 <= s.size() && (load_word(s.data() + i) & repeated(0x80)) == 0) i += 8;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the valid sequence at the start of `s`, 0 when it is invalid, or -1
// when it is a valid prefix that needs more bytes. `invalid_len` receives the
// length of the maximal invalid subpart when 0 is returned.
int sequence_length(std::string_view s, size_t& invalid_len) {
  // Reads the first byte unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Only the second byte has a narrower range. After E0 and F0 it excludes overlong forms, after
    // ED the surrogates U+D800 to U+DFFF, and after F4 values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, as it may start a character itself: in E2 82 41 the
      // length is 2, and 41 is read afresh.
      invalid_len = static_cast<size_t>(i);
      return 0;
    }
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, int len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return b0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9 gives
  // 0x03, then 0x03 << 6 | 0x29 = U+00E9.
  char32_t c = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad;
    const int len = sequence_length(text.substr(begin), bad);
    if (len <= 0 || !is_white_space(decode_at(text.substr(begin), len))) break;
    begin += static_cast<size_t>(len);
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad;
    const int len = sequence_length(text.substr(start, end - start), bad);
    // The character must end exactly at `end`; otherwise stray continuation bytes follow it, and
    // trimming stops there.
    if (len <= 0 || start + static_cast<size_t>(len) != end ||
        !is_white_space(decode_at(text.substr(start), len)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes.substr(i));
    if (i == bytes.size()) break;
    size_t bad;
    const int len = sequence_length(bytes.substr(i), bad);
    // A character cut short (-1) counts as invalid here, whereas the decoder waits for its rest.
    if (len <= 0) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

size_t utf8_char_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  size_t bad;
  const int len = sequence_length(bytes, bad);
  return len > 0 ? static_cast<size_t>(len) : 0;
}

size_t ascii_run_length(std::string_view bytes) {
  return ascii_run(bytes);
}

size_t plain_ascii_run(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = load_word(bytes.data() + i);
    // Subtracting 0x20 sets the high bit of a control byte (0x1F becomes 0xFF), and `word` itself
    // brings in bytes from 0x80 up. A borrow can mark a wrong byte only above a real hit, so the
    // byte loop below settles the position.
    const uint64_t special =
        (word - repeated(0x20)) | has_byte(word, '"') | has_byte(word, '\\') | word;
    if (special & repeated(0x80)) break;
  }
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8Decoder::feed(std::string_view bytes) {
  std::string input;
  std::string_view s = bytes;
  if (!pending_.empty()) {
    // `s` views `input` from here on, so `input` is declared outside this block to outlive it.
    input = pending_ + std::string(bytes);
    pending_.clear();
    s = input;
  }
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case.
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    size_t bad;
    const int len = sequence_length(s.substr(i), bad);
    if (len > 0) {
      out.append(s.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else if (len < 0) {
      // At most three bytes wait here, since a fourth would complete or break the character.
      pending_.assign(s.substr(i));
      break;
    } else {
      out.append(kReplacement);
      // `bad` is at least 1, so the loop always moves on.
      i += bad;
    }
  }
  return out;
}

std::string Utf8Decoder::finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return std::string(kReplacement);
}

std::string quoted_excerpt(std::string_view text) {
  size_t end = 0;
  for (size_t chars = 0; end < text.size(); ++chars) {
    // Tested before the next character is taken, so a text of exactly the limit leaves the loop
    // and is returned whole.
    if (chars == kQuotedTextLimit) return std::string(text.substr(0, end)) + "\u2026";
    end += std::max<size_t>(utf8_char_length(text.substr(end)), 1);
  }
  return std::string(text);
}

}  // namespace qv
