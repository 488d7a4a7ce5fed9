#include "base/json_string.h"

#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace qv {

namespace {

// The escape of a character below U+0020, the quotation mark or the backslash.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default: {
      const char unit[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(unit, sizeof unit);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.push_back('"');
  size_t copied = 0;  // text before this offset is in `out`
  size_t i = 0;
  while (true) {
    i += plain_ascii_run(text.substr(i));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8_char_length(text.substr(i));
      if (length == 0) {
        // Bytes that are not UTF-8 are replaced as nlohmann's writer replaces them.
        out.resize(start);
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    append_escape(out, c);
    copied = ++i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

}  // namespace qv
