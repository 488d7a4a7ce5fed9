#include "commands/library/history_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/files.h"
#include "base/unicode.h"
#include "commands/library/text_bounds.h"

namespace qv {
namespace {

// The history holds screenshots: only the user may read it.
constexpr mode_t kHistoryFileMode = 0600;

// What the file held when a command read it.
struct StoredText {
  std::optional<std::string> text;  // none: no file, or anything but a regular file
  bool too_large = false;           // there, but past what the store reads
};

// The file's bytes. A FIFO, folder or device in its place counts as no file
// and never blocks. The error is a failure to read a file that is there.
std::expected<StoredText, IoError> read_history_text(const std::filesystem::path& path) {
  auto bytes = read_bounded_file(path, kStoreFileLimit);
  if (!bytes) {
    const ReadError& error = bytes.error();
    if (error.missing() || error.kind == ReadError::Kind::kNotRegular) return StoredText{};
    if (error.kind == ReadError::Kind::kTooLarge) return StoredText{std::nullopt, true};
    return std::unexpected(error.io);
  }
  return StoredText{std::move(*bytes), false};
}

// The stored list; a missing or unreadable history text counts as empty. The
// error is a failure to read a file that is there.
std::expected<std::vector<HistoryEntry>, IoError> read_history(const std::filesystem::path& path) {
  auto stored = read_history_text(path);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->text || !is_valid_utf8(*stored->text)) return std::vector<HistoryEntry>();
  auto list = parse_history_json(*stored->text);
  if (!list) return std::vector<HistoryEntry>();
  return std::move(*list);
}

// Why an entry is too large to keep, if it is.
std::optional<std::string> entry_past_bound(const HistoryEntry& entry) {
  const std::string_view image =
      entry.screenshot_base64 ? std::string_view(*entry.screenshot_base64) : std::string_view();
  const BoundedText texts[] = {
      {"id", entry.id, kShortTextLimit},
      {"timestamp", entry.timestamp, kShortTextLimit},
      {"app_name", entry.app_name, kShortTextLimit},
      {"window_title", entry.window_title, kShortTextLimit},
      {"result_text", entry.result_text, kAnswerLimit},
      {"screenshot_base64", image, kImageTextLimit},
  };
  return text_past_bound(texts);
}

// The stamp of the regular file at `path`; none for anything else or nothing.
std::optional<FileStamp> stamp_at(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return file_stamp(status);
}

// `size` bytes of the file from `offset`; none when it ends before them.
std::optional<std::string> read_at(int fd, size_t offset, size_t size) {
  std::string out(size, '\0');
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n =
        ::pread(fd, out.data() + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

HistoryStore::HistoryStore(std::function<std::filesystem::path()> data_folder)
    : data_folder_(std::move(data_folder)) {}

std::filesystem::path HistoryStore::file_path() const {
  return data_folder_() / kHistoryFileName;
}

std::expected<void, std::string> HistoryStore::save(const HistoryEntry& entry) {
  if (auto fault = entry_past_bound(entry)) return std::unexpected(std::move(*fault));
  std::lock_guard lock(file_mutex_);
  const auto path = file_path();
  auto stored = read_history_text(path);
  if (!stored) return std::unexpected(stored.error().text());
  // The stored entries are not read and written again: their bytes are kept.
  // The oldest go early when the list would outgrow what a read takes. No
  // history yet, or a text that is not one: the new entry alone.
  std::optional<std::string>& text = stored->text;
  std::string next;
  if (text && is_valid_utf8(*text) &&
      prepend_history_entry(*text, entry, kHistoryLimit, kStoreFileLimit)) {
    next = std::move(*text);
  } else {
    // The analyses in a damaged file are kept beside it, not overwritten.
    if (text || stored->too_large) {
      if (auto kept = keep_damaged_file(path); !kept) return std::unexpected(kept.error().text());
    }
    next = history_list_to_json({entry});
  }
  const bool rows_read = rows_cache_.has_value();
  const size_t units = rows_read ? rows_cache_->units : 0;
  rows_cache_.reset();
  if (auto written = write_file_atomic(path, next, kHistoryFileMode); !written) {
    return std::unexpected(written.error().text());
  }
  // The pane reads the list after new answers: its rows are taken from the
  // text just written rather than read back.
  const auto stamp = stamp_at(path);
  if (rows_read && stamp) {
    if (auto rows = history_rows(next, units))
      rows_cache_ = RowsCache{*stamp, units, std::move(*rows)};
  }
  return {};
}

std::vector<HistoryEntry> HistoryStore::entries() {
  std::lock_guard lock(file_mutex_);
  auto list = read_history(file_path());
  return list ? std::move(*list) : std::vector<HistoryEntry>();
}

std::string HistoryStore::list_text() {
  std::lock_guard lock(file_mutex_);
  auto stored = read_history_text(file_path());
  if (!stored || !stored->text || !is_valid_utf8(*stored->text)) return "[]";
  auto list = history_list_text(std::move(*stored->text));
  return list ? std::move(*list) : std::string("[]");
}

std::string HistoryStore::preview_text(size_t units) {
  std::lock_guard lock(file_mutex_);
  const auto path = file_path();
  const auto stamp = stamp_at(path);
  if (rows_cache_ && stamp == rows_cache_->stamp && units == rows_cache_->units)
    return rows_cache_->rows.text;
  rows_cache_.reset();
  if (!stamp) return "[]";
  // Read after the stamp: a file replaced between the two is read again next time.
  auto stored = read_history_text(path);
  if (!stored || !stored->text || !is_valid_utf8(*stored->text)) return "[]";
  auto rows = history_rows(*stored->text, units);
  if (!rows) return "[]";
  rows_cache_ = RowsCache{*stamp, units, std::move(*rows)};
  return rows_cache_->rows.text;
}

std::optional<std::string> HistoryStore::cached_entry(const std::filesystem::path& path,
                                                      std::string_view id,
                                                      std::optional<size_t> index) const {
  if (!rows_cache_ || !rows_cache_->rows.spans) return std::nullopt;
  auto file = open_without_blocking(path);
  if (!file || !S_ISREG(file->status.st_mode) || file_stamp(file->status) != rows_cache_->stamp)
    return std::nullopt;
  const auto& spans = *rows_cache_->rows.spans;
  const auto found = find_history_entry(spans, id, index);
  if (!found) return std::string("null");
  const HistoryEntrySpan& span = spans[*found];
  return read_at(file->fd.get(), span.begin, span.end - span.begin);
}

std::string HistoryStore::entry_text(std::string_view id, std::optional<size_t> index) {
  std::lock_guard lock(file_mutex_);
  const auto path = file_path();
  if (auto cached = cached_entry(path, id, index)) return std::move(*cached);
  auto stored = read_history_text(path);
  if (!stored || !stored->text || !is_valid_utf8(*stored->text)) return "null";
  auto entry = history_entry_text(*stored->text, id, index);
  return entry && *entry ? std::move(**entry) : std::string("null");
}

std::expected<void, std::string> HistoryStore::clear() {
  std::lock_guard lock(file_mutex_);
  rows_cache_.reset();
  if (auto written = write_file_atomic(file_path(), "[]", kHistoryFileMode); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace qv
