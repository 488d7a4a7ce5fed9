#pragma once

// The user's recorded analyses, newest first, in "history.json" of the data
// folder. Nothing is kept in memory: every call reads and rewrites the file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/history.h"

namespace qv {

// HISTORY_LIMIT: a save leaves at most this many entries in the file.
inline constexpr size_t kHistoryLimit = 100;
inline constexpr std::string_view kHistoryFileName = "history.json";

class HistoryStore {
 public:
  // `data_folder` is asked anew on every call (and may create the folder).
  explicit HistoryStore(std::function<std::filesystem::path()> data_folder);

  // Puts `entry` in front and keeps the newest kHistoryLimit, fewer when the
  // file would outgrow what a read takes (kStoreFileLimit). A file that is not
  // a history list counts as empty: it is kept as "history.json.corrupt-<unix
  // seconds>" (see keep_damaged_file) and replaced. Anything but a regular file
  // in its place counts as missing. An entry with a text past its bound
  // (text_bounds.h) is refused with "<field> is longer than N bytes" before
  // the file is touched. Otherwise the error is the I/O error's text; a failed
  // write leaves the file as it was.
  std::expected<void, std::string> save(const HistoryEntry& entry);

  // Every stored entry in stored order; empty on any failure.
  std::vector<HistoryEntry> entries();
  // The same list as history_list_to_json writes it ("[]" on any failure),
  // which for a file in that form is the file's text.
  std::string list_text();

  // The list for the rows alone (history_preview_text): each answer's first
  // `units` UTF-16 units, no images; "[]" on any failure.
  std::string preview_text(size_t units);
  // One entry's compact text (history_entry_text); "null" when no entry has
  // the id, and on any failure.
  std::string entry_text(std::string_view id, std::optional<size_t> index);

  // Leaves "[]" in the file, creating it when missing.
  std::expected<void, std::string> clear();

 private:
  std::filesystem::path file_path() const;
  // The file's text when it is there and valid UTF-8.
  std::optional<std::string> read_text();

  std::function<std::filesystem::path()> data_folder_;
  // Held for each command's whole use of the file, so that no two interleave.
  std::mutex file_mutex_;
};

}  // namespace qv
