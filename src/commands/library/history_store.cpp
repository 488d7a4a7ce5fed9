#include "commands/library/history_store.h"

#include "base/files.h"
#include "base/unicode.h"

namespace qv {
namespace {

// The history holds screenshots: only the user may read it.
constexpr mode_t kHistoryFileMode = 0600;

// What the file held when a command read it.
struct StoredHistory {
  std::vector<HistoryEntry> list;
  bool damaged = false;  // there, but not a history list we can read
};

// The stored list. A missing file, or anything but a regular file in its
// place, counts as empty; so does a text that is not a history list, which is
// marked damaged. The error is a failure to read a file that is there.
std::expected<StoredHistory, IoError> read_history(const std::filesystem::path& path) {
  auto bytes = read_bounded_file(path, kStoreFileLimit);
  if (!bytes) {
    const ReadError& error = bytes.error();
    if (error.missing() || error.kind == ReadError::Kind::kNotRegular) return StoredHistory{};
    if (error.kind == ReadError::Kind::kTooLarge) return StoredHistory{{}, true};
    return std::unexpected(error.io);
  }
  if (!is_valid_utf8(*bytes)) return StoredHistory{{}, true};
  auto list = parse_history_json(*bytes);
  if (!list) return StoredHistory{{}, true};
  return StoredHistory{std::move(*list), false};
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
  auto stored = read_history(path);
  if (!stored) return std::unexpected(stored.error().text());
  // The analyses in a damaged file are kept beside it, not overwritten.
  if (stored->damaged) {
    if (auto kept = keep_damaged_file(path); !kept) return std::unexpected(kept.error().text());
  }
  auto& list = stored->list;
  list.insert(list.begin(), entry);
  if (list.size() > HISTORY_LIMIT) list.resize(HISTORY_LIMIT);
  if (auto written = write_file_atomic(path, history_list_to_json(list), kHistoryFileMode);
      !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

std::vector<HistoryEntry> HistoryStore::entries() {
  std::lock_guard lock(file_mutex_);
  auto stored = read_history(file_path());
  return stored ? std::move(stored->list) : std::vector<HistoryEntry>();
}

std::expected<void, std::string> HistoryStore::clear() {
  std::lock_guard lock(file_mutex_);
  if (auto written = write_file_atomic(file_path(), "[]", kHistoryFileMode); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace qv
