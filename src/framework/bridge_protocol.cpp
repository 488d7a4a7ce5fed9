#include "framework/bridge_protocol.h"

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
  if (result) {
    std::string out = R"({"ok":)";
    out += result->dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    out += '}';
    return out;
  }
  return Json{{"err", result.error()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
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
