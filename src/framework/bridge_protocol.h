#pragma once

// The page <-> native wire texts of the bridge (docs/bridge.md). Pure: no GTK.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// {"ok": value} for a value's JSON text.
std::string ok_envelope(std::string_view value_json);

// A value whose text is longer than this is not put into the reply: it is
// kept for the calling page, which fetches it from the app's own scheme, and
// the reply names where. Handing a string of megabytes over in the reply would
// hold the main thread while it is copied and converted.
inline constexpr size_t kInlineAnswerLimit = 256 * 1024;
// An array kept so is fetched in parts of whole items, about this long each,
// which the page reads while the next ones arrive.
inline constexpr size_t kHeldPartSize = 1024 * 1024;
// A kept answer's part k is fetched from kHeldAnswerPrefix + id + "/" + k.
inline constexpr std::string_view kHeldAnswerPrefix = "/.qv/answer/";

// A new id that no page can guess; none when the system gives no random bytes.
std::optional<std::string> new_held_answer_id();
std::string held_answer_path(std::string_view id, size_t part);
// The id and part number of a path of a kept answer; none for any other path.
std::optional<std::pair<std::string, size_t>> parse_held_answer_path(std::string_view path);
// The reply for a value kept whole: {"okAt": path}.
std::string held_value_envelope(std::string_view id);
// The reply for an array kept in `parts` parts: {"okItems": [path, ...]}; the
// value is the concatenation of the arrays fetched from them.
std::string held_items_envelope(std::string_view id, size_t parts);
// The items of the JSON array `json` in runs of at least `run_size` bytes (the
// last may be shorter), as [begin, end) offsets of their text without the
// brackets; none when `json` is not an array with items. `json` must be valid.
std::optional<std::vector<std::pair<size_t, size_t>>> array_item_runs(std::string_view json,
                                                                      size_t run_size);

// Whether `text` is one whole JSON value, nested no deeper than kMaxJsonDepth.
bool is_json_value(std::string_view text);

// Items of a push batch. The JSON texts must be valid (is_json_value).
std::string channel_item(uint64_t channel, uint64_t index, std::string_view message_json);
std::string event_item(std::string_view event, std::string_view payload_json);

// The script that hands a batch of items to the page.
std::string receive_script(const std::vector<std::string>& items);

}  // namespace qv::fw
