#pragma once

// The page <-> native wire texts of the bridge (docs/bridge.md). Pure: no GTK.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/call.h"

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
std::string envelope_for(const CallResult& result);
// {"ok": value} for a value's JSON text.
std::string ok_envelope(std::string_view value_json);

// A value whose text is longer than this is not put into the reply: the
// calling page is sent it in parts first, and the reply says how many parts
// make it up. Handing a string of megabytes over in the reply would hold the
// main thread while it is copied and converted.
inline constexpr size_t kInlineAnswerLimit = 256 * 1024;
// Parts are about this long; an array goes in parts of whole items, which the
// page reads while the next ones arrive.
inline constexpr size_t kAnswerPartSize = 1024 * 1024;

// The reply for an answer sent in `parts` parts:
// {"okParts": {"id": id, "parts": parts, "items": items}}.
std::string parts_envelope(uint64_t id, size_t parts, bool items);
// The opening of a part that is a run of an array's items, written as they
// are: {"answer": id, "part": index, "items": [ ... the run, then "]}".
std::string items_part_head(uint64_t id, size_t index);
inline constexpr std::string_view kItemsPartTail = "]}";
// A part that carries JSON text as a string: {"answer": id, "part": index,
// "text": "..."}. `json_text` must be UTF-8.
std::string text_part_item(uint64_t id, size_t index, std::string_view json_text);
// Whether the page's script engine reads the JSON text `json` as JSON.parse
// would. Only a "__proto__" key differs (in a script it sets the prototype);
// an escape could spell it, so text with any \u escape does not qualify.
bool reads_as_json_in_script(std::string_view json);
// `text` in slices of about `size` bytes that never cut a UTF-8 character, as
// [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> utf8_slices(std::string_view text, size_t size);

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

// The script that hands a batch of items to the page: kReceiveOpen, the items
// separated by commas, each written with append_latin1_json, kReceiveClose.
inline constexpr std::string_view kReceiveOpen = "window.__qvReceive && window.__qvReceive([";
inline constexpr std::string_view kReceiveClose = "]);";
// What a transparent window's page is told as its window goes, and as the next
// such window takes the page as it stands (keepForNextWindow in
// bridge/window.js). A page that cannot be kept is emptied, or loaded again.
inline constexpr char kPutAwayScript[] =
    "window.__qvPutAway ? window.__qvPutAway() : location.replace('about:blank')";
inline constexpr char kReopenScript[] =
    "window.__qvReopen ? window.__qvReopen() : location.reload()";
// What a page of a window that Escape closes is asked as Escape is pressed
// (onEscape in bridge/window.js): true keeps the window.
inline constexpr char kEscapeScript[] = "window.__qvEscape ? window.__qvEscape() === true : false";
// One item's JSON text, in pieces that follow one another.
using ItemPieces = std::array<std::string_view, 3>;
// Writes that script into `out`, replacing what it held (its memory is kept).
void write_receive_script(std::string& out, std::span<const ItemPieces> items);
std::string receive_script(const std::vector<std::string>& items);
// The same items as the JSON array text a page reads with JSON.parse, every
// character past ASCII written as a \u escape (the page's engine keeps text of
// ASCII at one byte a character): a batch too large to go as a script.
void write_receive_batch(std::string& out, std::span<const ItemPieces> items);
// Appends JSON text with every character past ASCII written as a \u escape,
// and any byte that is not UTF-8 as U+FFFD.
void append_ascii_json(std::string& out, std::string_view json);
// Appends JSON text with every character past U+00FF written as a \u escape.
// Such characters stand only inside strings, so the text means the same; and
// WebKit keeps a script of Latin-1 at one byte a character, where a single
// wider character makes it convert and carry all of it at two.
void append_latin1_json(std::string& out, std::string_view json);

}  // namespace qv::fw
