#include "framework/bridge_protocol.h"

#include <sys/random.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace qv::fw {
namespace {

using Json = nlohmann::json;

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
  if (args == call.end() || args->is_null()) {
    out.args_json = "{}";
  } else if (args->is_object()) {
    out.args_json = args->dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    return std::unexpected(std::string("invalid call: arguments are not an object"));
  }
  return out;
}

bool is_framework_command(std::string_view cmd) {
  return cmd.starts_with("plugin:");
}

std::string envelope_for(const CommandResult& result) {
  if (result) return ok_envelope(result->dump(-1, ' ', false, JsonValue::error_handler_t::replace));
  return Json{{"err", result.error()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ok_envelope(std::string_view value_json) {
  std::string out;
  out.reserve(value_json.size() + 7);
  out += R"({"ok":)";
  out += value_json;
  out += '}';
  return out;
}

std::optional<std::string> new_held_answer_id() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string held_answer_path(std::string_view id, size_t part) {
  std::string path(kHeldAnswerPrefix);
  path += id;
  path += '/';
  path += std::to_string(part);
  return path;
}

std::optional<std::pair<std::string, size_t>> parse_held_answer_path(std::string_view path) {
  if (!path.starts_with(kHeldAnswerPrefix)) return std::nullopt;
  path.remove_prefix(kHeldAnswerPrefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view number = path.substr(slash + 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::pair{std::string(path.substr(0, slash)), std::stoul(std::string(number))};
}

std::string held_value_envelope(std::string_view id) {
  return Json{{"okAt", held_answer_path(id, 0)}}.dump();
}

std::string held_items_envelope(std::string_view id, size_t parts) {
  Json paths = Json::array();
  for (size_t i = 0; i < parts; ++i) paths.push_back(held_answer_path(id, i));
  return Json{{"okItems", std::move(paths)}}.dump();
}

std::optional<std::vector<std::pair<size_t, size_t>>> array_item_runs(std::string_view json,
                                                                      size_t run_size) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t pos = 0;
  while (pos < json.size() && white(json[pos])) ++pos;
  if (pos >= json.size() || json[pos] != '[') return std::nullopt;
  std::vector<std::pair<size_t, size_t>> runs;
  size_t run_begin = pos + 1;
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
        size_t slashes = 0;
        while (json[pos - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == '}' || (c == ']' && depth > 0)) {
      --depth;
    } else if (depth == 0 && (c == ',' || c == ']')) {
      if (c == ']' || pos - run_begin >= run_size) {
        size_t end = pos;
        while (end > run_begin && white(json[end - 1])) --end;
        size_t begin = run_begin;
        while (begin < end && white(json[begin])) ++begin;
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
  out += Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

std::string receive_script(const std::vector<std::string>& items) {
  std::string out = "window.__qvReceive && window.__qvReceive([";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  out += "]);";
  return out;
}

}  // namespace qv::fw
