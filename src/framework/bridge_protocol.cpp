/*
 * Builds and reads the JSON texts that pass between a page and the native side. A call comes in
 * through parse_page_call and its outcome goes out through envelope_for or ok_envelope, while a
 * long answer can be cut by array_item_runs or utf8_slices and wrapped as numbered parts. Pushed
 * messages and events become items, which write_receive_script or write_receive_batch join into
 * one text, both escaping through append_escaped_json. ok_envelope, channel_item and event_item
 * paste JSON text in unchecked, so it has to be valid beforehand; is_json_value makes that check.
 * No state is kept between calls.
 */
#include "framework/bridge_protocol.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_string.h"
#include "base/unicode.h"

namespace qv::fw {
namespace {

using Json = nlohmann::json;

// Not derived from Json::exception, so parse_bounded can tell the depth limit from a syntax error
// and word it differently.
struct TooDeep {};

std::expected<Json, std::string> parse_bounded(std::string_view text) {
  // The callback sees every value with its depth; throwing stops the parse early.
  const Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, limit);
  } catch (const TooDeep&) {
    return std::unexpected(std::string("nesting too deep"));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// Checks in order: syntax and depth, then an object, then a string "cmd", then "args". The first
// failure returns its text, and keys other than these two are ignored.
std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  auto parsed = parse_bounded(message);
  if (!parsed) return std::unexpected("invalid call: " + parsed.error());
  const Json& call = *parsed;
  if (!call.is_object()) return std::unexpected(std::string("invalid call: not an object"));
  const auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string())
    return std::unexpected(std::string("invalid call: missing command name"));
  PageCall out;
  out.cmd = cmd->get<std::string>();
  const auto args = call.find("args");
  // A call without arguments and one with null both become "{}", so the receiver of args_json
  // always has an object to parse.
  if (args == call.end() || args->is_null()) {
    out.args_json = "{}";
  } else if (args->is_object()) {
    // Written out again from the parsed value, so the text is compact whatever spacing the page
    // used.
    out.args_json = args->dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    return std::unexpected(std::string("invalid call: arguments are not an object"));
  }
  return out;
}

bool is_framework_command(std::string_view cmd) {
  return cmd.starts_with("plugin:");
}

std::string envelope_for(const CallResult& result) {
  // With the replace handler, bytes in a string that are not UTF-8 become U+FFFD; the default
  // handler would throw and the call would get no envelope.
  if (result) return ok_envelope(result->dump(-1, ' ', false, JsonValue::error_handler_t::replace));
  return Json{{"err", result.error()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ok_envelope(std::string_view value_json) {
  std::string out;
  // Seven is the wrapping: six characters of {"ok": and the closing brace.
  out.reserve(value_json.size() + 7);
  out += R"({"ok":)";
  out += value_json;
  out += '}';
  return out;
}

std::string parts_envelope(uint64_t id, size_t parts, bool items) {
  // Doubled braces are fmt's escape for one literal brace, and a bool prints as true or false,
  // which are JSON literals already.
  return fmt::format(R"({{"okParts":{{"id":{},"parts":{},"items":{}}}}})", id, parts, items);
}

std::string items_part_head(uint64_t id, size_t index) {
  // Leaves the object and its array open on purpose; the text is complete JSON only after the run
  // and kItemsPartTail follow.
  return fmt::format(R"({{"answer":{},"part":{},"items":[)", id, index);
}

std::string text_part_item(uint64_t id, size_t index, std::string_view json_text) {
  std::string out = fmt::format(R"({{"answer":{},"part":{},"text":)", id, index);
  append_json_string(out, json_text);
  out += '}';
  return out;
}

bool reads_as_json_in_script(std::string_view json) {
  // Plain text searches, so they err towards false: "__proto__" inside a string value, or an
  // escaped backslash followed by a u, also disqualifies the text.
  return json.find("__proto__") == std::string_view::npos &&
         json.find("\\u") == std::string_view::npos;
}

std::vector<std::pair<size_t, size_t>> utf8_slices(std::string_view text, size_t size) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t begin = 0;
  while (begin < text.size()) {
    // A slice is allowed at least 4 bytes, the longest UTF-8 character, so a small or zero size
    // still moves forward. With size 4, "abcé" (5 bytes) would be cut at 4, inside the é; the loop
    // below backs off to 3, giving [0,3) and [3,5).
    size_t end = std::min(text.size(), begin + std::max<size_t>(size, 4));
    // Back off continuation bytes so the cut falls before a character.
    while (end < text.size() && end > begin + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    out.emplace_back(begin, end);
    begin = end;
  }
  return out;
}

// One pass that tracks only strings and nesting, without parsing values. For [1,22,333] and
// run_size 3, the comma at 2 closes nothing (1 byte so far), the comma at 5 closes [1,5), and the
// bracket closes [6,9). Commas inside a run stay in it, while the comma between two runs belongs
// to neither.
std::optional<std::vector<std::pair<size_t, size_t>>> array_item_runs(std::string_view json,
                                                                      size_t run_size) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t pos = 0;
  while (pos < json.size() && white(json[pos])) ++pos;
  if (pos >= json.size() || json[pos] != '[') return std::nullopt;
  std::vector<std::pair<size_t, size_t>> runs;
  size_t run_begin = pos + 1;
  // Counts containers open inside the outer array, so 0 means directly among its items; only there
  // does a comma separate items or a bracket end the array.
  int depth = 0;
  bool closed = false;
  for (++pos; pos < json.size() && !closed; ++pos) {
    const char c = json[pos];
    if (c == '"') {
      // Strings are skipped whole: a screenshot's base64 in one search. A
      // quote ends the string unless an odd run of backslashes escapes it.
      while (true) {
        pos = json.find('"', pos + 1);
        if (pos == std::string_view::npos) return std::nullopt;
        // Counts back from the quote found. The count stops at the opening quote at the latest,
        // since that is no backslash. In "a\\" the two backslashes escape each other, so the quote
        // after them ends the string.
        size_t slashes = 0;
        while (json[pos - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == '}' || (c == ']' && depth > 0)) {
      --depth;
    } else if (depth == 0 && (c == ',' || c == ']')) {
      // The closing bracket ends a run of any length, which is why the last may be short.
      if (c == ']' || pos - run_begin >= run_size) {
        size_t end = pos;
        while (end > run_begin && white(json[end - 1])) --end;
        size_t begin = run_begin;
        while (begin < end && white(json[begin])) ++begin;
        // Skips a run that is only white space, so an array such as [ ] leaves runs empty and
        // yields nullopt below.
        if (begin < end) runs.emplace_back(begin, end);
        run_begin = pos + 1;
      }
      closed = c == ']';
    }
  }
  if (!closed || runs.empty()) return std::nullopt;
  return runs;
}

bool is_json_value(std::string_view text) {
  // A SAX pass keeps no tree, so a long stream of messages costs no allocation per value.
  struct DepthSax : nlohmann::json_sax<Json> {
    int depth = 0;
    bool too_deep = false;
    bool enter() {
      // Counts the containers now open: the 128th is accepted, the 129th returns false, which
      // makes the parser stop there.
      if (++depth > kMaxJsonDepth) too_deep = true;
      return !too_deep;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override {
      --depth;
      return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override {
      --depth;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } sax;
  // The last argument is strict mode: anything but white space after the value makes the parse
  // fail, so two values in a row do not pass.
  return Json::sax_parse(text, &sax, Json::input_format_t::json, true) && !sax.too_deep;
}

std::string channel_item(uint64_t channel, uint64_t index, std::string_view message_json) {
  std::string out = R"({"channel":)";
  out += std::to_string(channel);
  out += R"(,"index":)";
  out += std::to_string(index);
  out += R"(,"message":)";
  out += message_json;
  out += '}';
  return out;
}

std::string event_item(std::string_view event, std::string_view payload_json) {
  std::string out = R"({"event":)";
  // The event name is plain text, so it is dumped as a JSON string, which adds the quotes and
  // escapes; the payload is JSON already and goes in as it is.
  out += Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

void write_receive_script(std::string& out, std::span<const ItemPieces> items) {
  out.assign(kReceiveOpen);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    // Pieces are joined with nothing between them, but each is escaped on its own, so a UTF-8
    // character must not be split across two pieces.
    for (std::string_view piece : items[i]) append_latin1_json(out, piece);
  }
  out += kReceiveClose;
}

void write_receive_batch(std::string& out, std::span<const ItemPieces> items) {
  out.assign("[");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    for (std::string_view piece : items[i]) append_ascii_json(out, piece);
  }
  out += ']';
}

std::string receive_script(const std::vector<std::string>& items) {
  std::vector<ItemPieces> pieces;
  // The pieces only view the strings in `items`, which outlive this call; the two empty ones add
  // nothing.
  for (const std::string& item : items) pieces.push_back({item, {}, {}});
  std::string out;
  write_receive_script(out, pieces);
  return out;
}

namespace {

// Appends `json` with every character past `plain` as a \u escape. A byte that
// is not UTF-8 stays as it is when `plain` reaches 0xFF (it is a Latin-1
// character there), else it becomes U+FFFD.
void append_escaped_json(std::string& out, std::string_view json, uint32_t plain) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](uint32_t unit) {
    const char text[] = {'\\',
                         'u',
                         kHex[(unit >> 12) & 15],
                         kHex[(unit >> 8) & 15],
                         kHex[(unit >> 4) & 15],
                         kHex[unit & 15]};
    out.append(text, sizeof text);
  };
  size_t i = 0;
  while (i < json.size()) {
    // ASCII is copied a run at a time, so the decoding below is reached only at a byte past ASCII.
    const size_t run = ascii_run_length(json.substr(i));
    out.append(json, i, run);
    i += run;
    if (i == json.size()) break;
    const size_t length = utf8_char_length(json.substr(i));
    // char may be signed, so the mask drops the sign extension before the bits are shifted
    // together.
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(json[i + k]) & 0xFF; };
    if (length < 2 && plain < 0xFF) {
      escape(0xFFFD);
      ++i;
      continue;
    }
    uint32_t code = 0;
    if (length == 2) code = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    if (length == 3) code = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (length == 4)
      code = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
    if (code <= plain) {
      // Latin-1, or bytes that are not UTF-8: as they stand.
      const size_t keep = std::max<size_t>(length, 1);
      out.append(json, i, keep);
      i += keep;
      continue;
    }
    if (code > 0xFFFF) {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
    i += length;
  }
}

}  // namespace

void append_latin1_json(std::string& out, std::string_view json) {
  append_escaped_json(out, json, 0xFF);
}

void append_ascii_json(std::string& out, std::string_view json) {
  append_escaped_json(out, json, 0x7F);
}

}  // namespace qv::fw
