/*
 * Turns JSON text into a tree of JsonNode values, then checks such a tree against a record's
 * fields. Parser moves one cursor forward through the text, descends into nested values and stops
 * at the first fault; its parse functions return an empty optional on success. Nodes keep byte
 * offsets, so the field readers can still report where a bad value stood, and describe_fault turns
 * an offset into line and column if given the same text. The JsonSource passed along decides how
 * repeated keys and overlong record arrays are treated.
 */
#include "records/json_reader.h"

#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace qv {

// A node that is not a number gives 0.0, just like a real zero, so check is_number() first, as
// read_f64_field does. Integers past 2^53 may round: 9007199254740993 comes back as
// 9007199254740992.
double JsonNode::number() const {
  switch (kind) {
    case Kind::kUnsigned:
      return static_cast<double>(unsigned_value);
    case Kind::kSigned:
      return static_cast<double>(signed_value);
    case Kind::kFloat:
      return float_value;
    default:
      return 0.0;
  }
}

const JsonNode* JsonNode::find(std::string_view key) const {
  // Searching from the back makes the last of several equal keys win; kText nodes can hold such
  // repeats, since add_member keeps them. The returned pointer refers into members and is good
  // only until that vector changes.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string describe_fault(const JsonFault& fault, std::string_view text, JsonSource source) {
  if (source == JsonSource::kArgument) return fault.message;
  size_t offset = std::min(fault.offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", fault.message, line, offset - line_start + 1);
}

namespace {

// The power of ten of a number text's leading digit; only its sign matters here.
long decimal_magnitude(std::string_view number) {
  // Starts at -1, the power of the first place after the point; integer digits count up from 0 and
  // zeros after the point count down. So "123.4e5" gives 2 + 5 = 7 and "0.001" gives -3.
  long magnitude = -1;
  bool seen_digit = false;
  bool after_point = false;
  size_t i = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    char c = number[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_digit && c != '0') {
        seen_digit = true;
        if (!after_point) magnitude = 0;
      } else if (seen_digit && !after_point) {
        ++magnitude;
      } else if (!seen_digit && after_point) {
        --magnitude;
      }
    }
  }
  if (!seen_digit) return -1;
  long exponent = 0;
  if (i + 1 < number.size()) {
    const char* first = number.data() + i + 1;
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over first.
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, number.data() + number.size(), exponent);
    if (ec == std::errc::result_out_of_range) {
      // An exponent too long for the type becomes half the limit of its sign, which leaves room
      // for adding the magnitude below.
      exponent = *first == '-' ? std::numeric_limits<long>::min() / 2
                               : std::numeric_limits<long>::max() / 2;
    }
  }
  return magnitude + exponent;
}

// Serves one text only: pos_ moves forward and is not reset. text_ is a view, so the caller's text
// must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, JsonSource source) : text_(text), source_(source) {}

  std::expected<JsonNode, JsonFault> parse_document() {
    skip_white_space();
    JsonNode root;
    if (auto fault = parse_value(root, 0)) return std::unexpected(std::move(*fault));
    skip_white_space();
    if (pos_ < text_.size()) return std::unexpected(fault_at("trailing characters", pos_));
    return root;
  }

 private:
  JsonFault fault_at(std::string message, size_t offset) const {
    return JsonFault{std::move(message), offset};
  }

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_white_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Expects white space to be skipped already and leaves the cursor just past the value. depth
  // counts the containers around this value; with depth + 1 passed down, 128 nested brackets are
  // accepted and the 129th is refused at its own offset.
  std::optional<JsonFault> parse_value(JsonNode& out, int depth) {
    if (at_end()) return fault_at("EOF while parsing a value", pos_);
    out.offset = pos_;
    char c = text_[pos_];
    switch (c) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"':
        out.kind = JsonNode::Kind::kString;
        return parse_string(out.text);
      case 't':
        out.kind = JsonNode::Kind::kBool;
        out.boolean = true;
        return expect_word("true");
      case 'f':
        out.kind = JsonNode::Kind::kBool;
        out.boolean = false;
        return expect_word("false");
      case 'n':
        out.kind = JsonNode::Kind::kNull;
        return expect_word("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return fault_at("expected value", pos_);
    }
  }

  std::optional<JsonFault> expect_word(std::string_view word) {
    // Faults at the first differing character: "trxe" fails at offset 2. Whatever follows a
    // complete word is left for the caller to judge.
    for (char expected : word) {
      if (at_end()) return fault_at("EOF while parsing a value", pos_);
      if (text_[pos_] != expected) return fault_at("expected value", pos_);
      ++pos_;
    }
    return std::nullopt;
  }

  std::optional<JsonFault> parse_number(JsonNode& out) {
    const size_t start = pos_;
    bool negative = false;
    bool integral = true;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digits = [&] {
      size_t first = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - first;
    };
    if (at_end()) return fault_at("EOF while parsing a value", pos_);
    // A leading zero ends the integer part: for "01" the number is 0, and the caller then refuses
    // the 1 left over.
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fault_at("invalid number", pos_);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (digits() == 0) return fault_at("invalid number", pos_);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fault_at("invalid number", pos_);
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Plain integers keep full 64-bit precision, unsigned without a minus and signed with one.
    // 18446744073709551615 stays an integer, while 18446744073709551616 does not fit and falls
    // through to the float reading below.
    if (integral) {
      if (!negative) {
        uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last) {
          out.kind = JsonNode::Kind::kUnsigned;
          out.unsigned_value = value;
          return std::nullopt;
        }
      } else {
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && ptr == last) {
          out.kind = JsonNode::Kind::kSigned;
          out.signed_value = value;
          return std::nullopt;
        }
      }
    }
    // Integers beyond 64 bits are read as floats, like numbers with a fraction.
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // std::from_chars gives the same error for too large and too small a number and leaves value
    // untouched, so the text itself must tell which it was. "1e400" has magnitude 400 and is
    // refused; "-1e-400" has -400 and becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      // Too small a number reads as zero; too large a one is refused.
      if (decimal_magnitude(std::string_view(first, last)) > 0) {
        return fault_at("number out of range", start);
      }
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      return fault_at("invalid number", start);
    }
    out.kind = JsonNode::Kind::kFloat;
    out.float_value = value;
    return std::nullopt;
  }

  // Reads exactly four hex digits, highest first, with the cursor already past the "u". A bad
  // digit faults at its own offset, not at the backslash.
  std::optional<JsonFault> parse_hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fault_at("EOF while parsing a string", pos_);
      char c = text_[pos_];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fault_at("invalid escape", pos_);
      }
      out = out * 16 + digit;
      ++pos_;
    }
    return std::nullopt;
  }

  // At the opening quotation mark.
  std::optional<JsonFault> parse_string(std::string& out) {
    // Decoded text is appended to out without clearing it, so callers hand in an empty string.
    ++pos_;
    while (true) {
      size_t run_start = pos_;
      // Gathers the longest stretch that needs no decoding, so it can be copied in one piece.
      // Bytes from 0x80 up are passed one whole character at a time, and a length of 0 is taken as
      // malformed UTF-8.
      while (true) {
        pos_ += plain_ascii_run(text_.substr(pos_));
        if (at_end() || static_cast<unsigned char>(text_[pos_]) < 0x80) break;
        const size_t length = utf8_char_length(text_.substr(pos_));
        if (length == 0) return fault_at("invalid unicode code point", pos_);
        pos_ += length;
      }
      out.append(text_.substr(run_start, pos_ - run_start));
      if (at_end()) return fault_at("EOF while parsing a string", pos_);
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      // The byte here is ASCII and not a quote. Calling the rest control characters relies on
      // plain_ascii_run stopping at no other ASCII byte.
      if (c != '\\') {
        return fault_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      }
      size_t escape_start = pos_;
      ++pos_;
      if (at_end()) return fault_at("EOF while parsing a string", pos_);
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t unit = 0;
          if (auto fault = parse_hex4(unit)) return fault;
          // Surrogates stand for a character only in pairs, high half first, and have no UTF-8
          // form alone. These faults point at the backslash of the first escape, not at the
          // cursor.
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fault_at("lone trailing surrogate in hex escape", escape_start);
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return fault_at("lone leading surrogate in hex escape", escape_start);
            }
            pos_ += 2;
            uint32_t low = 0;
            if (auto fault = parse_hex4(low)) return fault;
            if (low < 0xDC00 || low > 0xDFFF) {
              return fault_at("lone leading surrogate in hex escape", escape_start);
            }
            // Each half adds ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(unit));
          break;
        }
        default:
          return fault_at("invalid escape", escape_start);
      }
    }
  }

  std::optional<JsonFault> parse_array(JsonNode& out, int depth) {
    if (depth > kMaxJsonDepth) return fault_at("recursion limit exceeded", pos_);
    out.kind = JsonNode::Kind::kArray;
    ++pos_;
    skip_white_space();
    if (at_end()) return fault_at("EOF while parsing a list", pos_);
    if (text_[pos_] == ']') {
      // Stores the bracket's own position before stepping past it; read_record_fields reports
      // arrays that are too short there.
      out.end_offset = pos_++;
      return std::nullopt;
    }
    while (true) {
      JsonNode item;
      if (auto fault = parse_value(item, depth)) return fault;
      out.items.push_back(std::move(item));
      skip_white_space();
      if (at_end()) return fault_at("EOF while parsing a list", pos_);
      char c = text_[pos_];
      if (c == ']') {
        out.end_offset = pos_++;
        return std::nullopt;
      }
      if (c != ',') return fault_at("expected `,` or `]`", pos_);
      ++pos_;
      skip_white_space();
      if (!at_end() && text_[pos_] == ']') return fault_at("trailing comma", pos_);
    }
  }

  std::optional<JsonFault> parse_object(JsonNode& out, int depth) {
    if (depth > kMaxJsonDepth) return fault_at("recursion limit exceeded", pos_);
    out.kind = JsonNode::Kind::kObject;
    ++pos_;
    skip_white_space();
    if (at_end()) return fault_at("EOF while parsing an object", pos_);
    if (text_[pos_] == '}') {
      out.end_offset = pos_++;
      return std::nullopt;
    }
    while (true) {
      if (at_end()) return fault_at("EOF while parsing an object", pos_);
      if (text_[pos_] != '"') return fault_at("key must be a string", pos_);
      JsonMember member;
      member.key_offset = pos_;
      if (auto fault = parse_string(member.key)) return fault;
      skip_white_space();
      if (at_end()) return fault_at("EOF while parsing an object", pos_);
      if (text_[pos_] != ':') return fault_at("expected `:`", pos_);
      ++pos_;
      skip_white_space();
      if (auto fault = parse_value(member.value, depth)) return fault;
      add_member(out, std::move(member));
      skip_white_space();
      if (at_end()) return fault_at("EOF while parsing an object", pos_);
      char c = text_[pos_];
      if (c == '}') {
        out.end_offset = pos_++;
        return std::nullopt;
      }
      if (c != ',') return fault_at("expected `,` or `}`", pos_);
      ++pos_;
      skip_white_space();
      if (!at_end() && text_[pos_] == '}') return fault_at("trailing comma", pos_);
    }
  }

  // For arguments a repeat overwrites the earlier member in place: {"a":1,"b":2,"a":3} becomes a =
  // 3, then b = 2. For texts both stay, because read_record_fields must see the second one to
  // report a duplicate field.
  void add_member(JsonNode& object, JsonMember member) {
    if (source_ == JsonSource::kArgument) {
      // The page's arguments hold one value per key: the later one.
      for (JsonMember& existing : object.members) {
        if (existing.key == member.key) {
          existing = std::move(member);
          return;
        }
      }
    }
    object.members.push_back(std::move(member));
  }

  std::string_view text_;
  JsonSource source_;
  size_t pos_ = 0;
};

// How a found value is named in an invalid-type fault. Long texts are not
// repeated: they may be whole images.
std::string describe_found(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return fmt::format("boolean `{}`", node.boolean);
    case JsonNode::Kind::kUnsigned:
      return fmt::format("integer `{}`", node.unsigned_value);
    case JsonNode::Kind::kSigned:
      return fmt::format("integer `{}`", node.signed_value);
    case JsonNode::Kind::kFloat:
      return fmt::format("floating point `{}`", node.float_value);
    case JsonNode::Kind::kString: {
      // Text over 40 bytes, or text that would need escaping, is named just "string". The unsigned
      // char matters: as a negative signed char, a UTF-8 byte from 0x80 up would fail the 0x20
      // test.
      bool plain = node.text.size() <= 40;
      for (unsigned char c : node.text) plain = plain && c >= 0x20 && c != '"' && c != '\\';
      return plain ? fmt::format("string \"{}\"", node.text) : std::string("string");
    }
    case JsonNode::Kind::kArray:
      return "sequence";
    case JsonNode::Kind::kObject:
      return "map";
  }
  return "value";
}

}  // namespace

std::expected<JsonNode, JsonFault> parse_json_node(std::string_view text, JsonSource source) {
  return Parser(text, source).parse_document();
}

JsonFault invalid_type(const JsonNode& found, std::string_view expected) {
  return JsonFault{fmt::format("invalid type: {}, expected {}", describe_found(found), expected),
                   found.offset};
}

std::optional<JsonFault> read_text_field(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::kString) return invalid_type(node, "a string");
  out = node.text;
  return std::nullopt;
}

std::optional<JsonFault> read_optional_text_field(const JsonNode& node,
                                                  std::optional<std::string>& out) {
  // Null clears out. An absent key does not get here, because read_record_fields calls its reader
  // only for members it finds, so out then keeps its initial value.
  if (node.kind == JsonNode::Kind::kNull) {
    out.reset();
    return std::nullopt;
  }
  if (node.kind != JsonNode::Kind::kString) return invalid_type(node, "a string");
  out = node.text;
  return std::nullopt;
}

std::optional<JsonFault> read_f64_field(const JsonNode& node, double& out) {
  if (!node.is_number()) return invalid_type(node, "f64");
  out = node.number();
  return std::nullopt;
}

std::optional<JsonFault> read_bool_field(const JsonNode& node, bool& out) {
  if (node.kind != JsonNode::Kind::kBool) return invalid_type(node, "a boolean");
  out = node.boolean;
  return std::nullopt;
}

std::optional<JsonFault> read_record_fields(const JsonNode& node, JsonSource source,
                                            const RecordShape& shape, const FieldReader& read) {
  const size_t count = shape.fields.size();
  if (node.kind == JsonNode::Kind::kObject) {
    std::vector<bool> seen(count, false);
    // Members are taken in text order, so a bad value or a duplicate is reported ahead of a
    // missing field. Unknown keys may repeat freely.
    for (const JsonMember& member : node.members) {
      size_t index = 0;
      while (index < count && shape.fields[index].key != member.key) ++index;
      if (index == count) continue;  // not a field: skipped whatever it holds
      if (seen[index]) {
        return JsonFault{fmt::format("duplicate field `{}`", member.key), member.key_offset};
      }
      seen[index] = true;
      if (auto fault = read(index, member.value)) return fault;
    }
    for (size_t index = 0; index < count; ++index) {
      if (!seen[index] && shape.fields[index].required) {
        return JsonFault{fmt::format("missing field `{}`", shape.fields[index].key),
                         node.end_offset};
      }
    }
    return std::nullopt;
  }
  if (node.kind == JsonNode::Kind::kArray) {
    const size_t length = node.items.size();
    // In array form the position alone picks the field, and the required flag is not consulted.
    // Elements are read before the length is judged, so for a record of two strings ["a", 5, "c"]
    // faults on the 5, not on the extra element.
    for (size_t index = 0; index < length && index < count; ++index) {
      if (auto fault = read(index, node.items[index])) return fault;
    }
    // Where min_elements is below the field count, an array may stop early, and the fields it
    // leaves out are not touched.
    if (length < shape.min_elements) {
      return JsonFault{fmt::format("invalid length {}, expected struct {} with {} elements", length,
                                   shape.name, count),
                       node.end_offset};
    }
    if (length > count) {
      if (source == JsonSource::kText) {
        return JsonFault{"trailing characters", node.items[count].offset};
      }
      return JsonFault{fmt::format("invalid length {}, expected fewer elements in array", length),
                       node.offset};
    }
    return std::nullopt;
  }
  return invalid_type(node, fmt::format("struct {}", shape.name));
}

}  // namespace qv
