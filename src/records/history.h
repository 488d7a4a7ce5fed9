#pragma once

// One recorded analysis and the history list's JSON forms.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/call_args.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace qv {

struct HistoryEntry {
  std::string id;
  std::string timestamp;
  std::string app_name;
  std::string window_title;
  std::string result_text;
  std::optional<std::string> screenshot_base64;  // none: the entry has no image
  bool operator==(const HistoryEntry&) const = default;
};

// Object form, or array form of 5 or 6 elements.
std::expected<HistoryEntry, JsonFault> history_entry_from_map(const JsonNode& node,
                                                              JsonSource source);

JsonValue history_entry_to_value(const HistoryEntry& entry);
JsonValue history_list_to_value(const std::vector<HistoryEntry>& list);
// The same, taking the texts over instead of copying them.
JsonValue history_entry_to_value(HistoryEntry&& entry);
JsonValue history_list_to_value(std::vector<HistoryEntry>&& list);

// Appends the compact text of one entry: all six keys, an absent image as null.
void serialize_history_entry(std::string& out, const HistoryEntry& entry);
// The compact text of a list ("[]" when empty): the file's content and get_history's answer.
std::string history_list_to_json(const std::vector<HistoryEntry>& list);

// The text of history.json as a whole list, or the first fault; never a part of a list.
std::expected<std::vector<HistoryEntry>, std::string> parse_history_json(std::string_view text);

// The text history_list_to_json gives for the list that `text` holds: `text`
// itself, white space around the list taken off, when it is in the written
// form; else the list read with all the rules and written again. The error is
// parse_history_json's.
std::expected<std::string, std::string> history_list_text(std::string text);

// Where one entry lies in a list text in the written form, and its id.
struct HistoryEntrySpan {
  std::string id;
  size_t begin = 0;  // its opening brace
  size_t end = 0;    // past its closing brace
  bool operator==(const HistoryEntrySpan&) const = default;
};

// The list that `text` holds, read for the history pane's rows.
struct HistoryRows {
  // Every entry with its result_text cut to the first `units` UTF-16 code
  // units (never half a character) and no image (null), in the compact form.
  std::string text;
  // Where each entry lies, for a text in the written form; none for any other.
  std::optional<std::vector<HistoryEntrySpan>> spans;
};
// The error is parse_history_json's.
std::expected<HistoryRows, std::string> history_rows(std::string_view text, size_t units);

// Which of `spans` is the entry with the id `id`: the one at `index` when it
// has it, else the first that has it; none when none has it. Ids are not
// unique (two answers may end in the same millisecond): the index, where the
// page saw the entry, tells such entries apart.
std::optional<size_t> find_history_entry(const std::vector<HistoryEntrySpan>& spans,
                                         std::string_view id, std::optional<size_t> index);

// The compact text of the entry of the list that `text` holds with the id
// `id`, chosen as find_history_entry chooses; none when no entry has it. The
// error is parse_history_json's.
std::expected<std::optional<std::string>, std::string> history_entry_text(
    std::string_view text, std::string_view id, std::optional<size_t> index);

// Turns the list text `list_text` into the text of that list with `entry` put
// in front and only the first `limit` entries kept, fewer when that text would
// be longer than `max_bytes` (the new entry always stays): the bytes
// history_list_to_json gives for that list. Entries of a text in the written
// form keep their bytes where they are, not read and written again. The error
// is parse_history_json's, and leaves `list_text` as it was.
std::expected<void, std::string> prepend_history_entry(std::string& list_text,
                                                       const HistoryEntry& entry, size_t limit,
                                                       size_t max_bytes);

// The argument "entry" of save_history_entry, or the bridge's error text.
std::expected<HistoryEntry, std::string> history_entry_arg(const CallArgs& args);

}  // namespace qv
