#pragma once

// The user's recorded analyses, newest first, in "history.json" of the data
// folder. Every save reads and rewrites the file. What the history pane reads
// (its rows, and where each entry lies) is kept while the file stays the same
// one, so that opening the pane or an entry does not read it all again.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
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

  // The list for the rows alone (history_rows): each answer's first `units`
  // UTF-16 units, no images; "[]" on any failure.
  std::string preview_text(size_t units);
  // One entry's compact text (history_entry_text); "null" when no entry has
  // the id, and on any failure. Only that entry's bytes are read when the
  // rows were read from the same file.
  std::string entry_text(std::string_view id, std::optional<size_t> index);

  // Leaves "[]" in the file, creating it when missing.
  std::expected<void, std::string> clear();

 private:
  struct RowsCache {
    FileStamp stamp;
    size_t units = 0;
    HistoryRows rows;
  };

  std::filesystem::path file_path() const;
  // The entry's bytes, read from where the cached rows say it lies; none when
  // the file is no longer the one they were read from, "null" when no entry
  // has the id.
  std::optional<std::string> cached_entry(const std::filesystem::path& path, std::string_view id,
                                          std::optional<size_t> index) const;

  std::function<std::filesystem::path()> data_folder_;
  // Held for each command's whole use of the file, so that no two interleave.
  std::mutex file_mutex_;
  // The rows last read, and of which file; under file_mutex_.
  std::optional<RowsCache> rows_cache_;
};

}  // namespace qv
