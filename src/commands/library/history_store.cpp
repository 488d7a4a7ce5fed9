#include "commands/library/history_store.h"

#include <cerrno>
#include <optional>

#include "base/files.h"
#include "base/unicode.h"

namespace qv {
namespace {

// The history holds screenshots: only the user may read it.
constexpr mode_t kHistoryFileMode = 0600;

// The file's bytes; none when there is no file. The error is a failure to read
// a file that is there.
std::expected<std::optional<std::string>, IoError> read_history_text(
    const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  return std::move(*bytes);
}

// The stored list; a missing or unreadable history text counts as empty. The
// error is a failure to read a file that is there.
std::expected<std::vector<HistoryEntry>, IoError> read_history(const std::filesystem::path& path) {
  auto text = read_history_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text || !is_valid_utf8(**text)) return std::vector<HistoryEntry>();
  auto list = parse_history_json(**text);
  if (!list) return std::vector<HistoryEntry>();
  return std::move(*list);
}

}  // namespace

HistoryStore::HistoryStore(std::function<std::filesystem::path()> data_folder)
    : data_folder_(std::move(data_folder)) {}

std::filesystem::path HistoryStore::file_path() const {
  return data_folder_() / kHistoryFileName;
}

std::expected<void, std::string> HistoryStore::save(const HistoryEntry& entry) {
  std::lock_guard lock(file_mutex_);
  const auto path = file_path();
  auto text = read_history_text(path);
  if (!text) return std::unexpected(text.error().text());
  // The stored entries are not read and written again: their bytes are kept.
  // No history yet, or a text that is not one: the new entry alone.
  std::string next;
  if (*text && is_valid_utf8(**text) && prepend_history_entry(**text, entry, HISTORY_LIMIT)) {
    next = std::move(**text);
  } else {
    next = history_list_to_json({entry});
  }
  if (auto written = write_file_atomic(path, next, kHistoryFileMode); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

std::vector<HistoryEntry> HistoryStore::entries() {
  std::lock_guard lock(file_mutex_);
  auto list = read_history(file_path());
  return list ? std::move(*list) : std::vector<HistoryEntry>();
}

std::expected<void, std::string> HistoryStore::clear() {
  std::lock_guard lock(file_mutex_);
  if (auto written = write_file_atomic(file_path(), "[]", kHistoryFileMode); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace qv
