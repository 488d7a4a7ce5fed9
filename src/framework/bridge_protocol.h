#pragma once

// The page <-> native wire texts of the bridge (docs/bridge.md). Pure: no GTK.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.h"

namespace qv::fw {

// One call as a page posts it: {"cmd": <name>, "args": <object>}.
struct PageCall {
  std::string cmd;
  std::string args_json;  // compact JSON object text
};

// Refused past this nesting depth, so a hostile page cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// True for the framework's own commands, "plugin:<group>|<command>".
bool is_framework_command(std::string_view cmd);

// The reply a page's promise settles with: {"ok": value} or {"err": error}.
std::string envelope_for(const CommandResult& result);

// Whether `text` is one whole JSON value, nested no deeper than kMaxJsonDepth.
bool is_json_value(std::string_view text);

// Items of a push batch. The JSON texts must be valid (is_json_value).
std::string channel_item(uint64_t channel, uint64_t index, std::string_view message_json);
std::string event_item(std::string_view event, std::string_view payload_json);

// The script that hands a batch of items to the page.
std::string receive_script(const std::vector<std::string>& items);

}  // namespace qv::fw
