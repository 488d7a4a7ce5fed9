#include "commands/library/history_store.h"

#include <cerrno>
#include <optional>

#include "base/files.h"
#include "base/unicode.h"

namespace qv {
namespace {

// The history holds screenshots: only the user may read it.
constexpr mode_t kHistoryFileMode = 0600;

// The stored list; a missing or unreadable history text counts as empty. The
// error is a failure to read a file that is there.
std::expected<std::vector<HistoryEntry>, IoError> read_history(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::vector<HistoryEntry>();
    return std::unexpected(bytes.error());
  }
  if (!is_valid_utf8(*bytes)) return std::vector<HistoryEntry>();
  auto list = parse_history_json(*bytes);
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
  auto list = read_history(path);
  if (!list) return std::unexpected(list.error().text());
  list->insert(list->begin(), entry);
  if (list->size() > HISTORY_LIMIT) list->resize(HISTORY_LIMIT);
  if (auto written = write_file_atomic(path, history_list_to_json(*list), kHistoryFileMode);
      !written) {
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
