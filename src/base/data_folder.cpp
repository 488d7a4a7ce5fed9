/*
 * Works out the user's folders from the environment on each call, and creates or tightens the
 * application's own. Lookups keep no state; app_data_folder builds on app_data_path.
 */
#include "base/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"

namespace qv {

std::optional<std::filesystem::path> user_data_dir() {
  // A relative or empty value is passed over, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
    return std::filesystem::path(home) / ".cache";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg);
  return std::nullopt;
}

std::filesystem::path app_data_path() {
  return user_data_dir().value_or(std::filesystem::path(".")) / kAppIdentifier;
}

std::filesystem::path app_data_folder() {
  auto folder = app_data_path();
  std::error_code ignored;
  // Errors go into a code that is not read, so the path is returned even when nothing could be
  // created.
  if (!std::filesystem::is_directory(folder, ignored)) {
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // Our own folder holds keys and tokens: only the user may enter it.
    ::mkdir(folder.c_str(), 0700);
  }
  return folder;
}

void tidy_private_folder(const std::filesystem::path& folder) {
  // A folder made by an older version, or loosened by hand, holds keys too.
  struct stat st {};
  // The mask includes the set-id and sticky bits, so 02700 is reset as well. Folders of another
  // owner are left alone.
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700)
    ::chmod(folder.c_str(), 0700);
  remove_write_temporaries(folder);
}

}  // namespace qv
