#include "base/unicode.h"

#include <unicode/uchar.h>

namespace qv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at the start of `s`, 0 when it is invalid, or -1
// when it is a valid prefix that needs more bytes. `invalid_len` receives the
// length of the maximal invalid subpart when 0 is returned.
int sequence_length(std::string_view s, size_t& invalid_len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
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
      invalid_len = static_cast<size_t>(i);
      return 0;
    }
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, int len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return b0;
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
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    const int len = sequence_length(bytes.substr(i), bad);
    if (len <= 0) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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
      pending_.assign(s.substr(i));
      break;
    } else {
      out.append(kReplacement);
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

}  // namespace qv
