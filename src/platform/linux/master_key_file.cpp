/*
 * Keeps the master key as raw bytes in a file under the user's config folder and creates it on
 * first need. Reading goes through one loader that tells a missing file from a damaged or
 * unreadable one, and only a missing one leads to creation. A new key is written in full to a
 * temporary file, linked to its final name and read back from there, so that racing writers end up
 * with the same key.
 */
#include "platform/linux/master_key_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/crypto.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/io_error.h"
#include "base/unique_fd.h"

namespace qv {
namespace {

constexpr std::string_view kDamaged = "the protection key file is damaged";

// Without a key, either `damaged` or `error` gives the reason; the creating function depends on
// that difference.
struct Loaded {
  std::optional<MasterKey> key;
  int error = 0;         // errno of a failed open or read
  bool damaged = false;  // there, but not a key file we wrote
};

Loaded load(const std::filesystem::path& path) {
  // A FIFO or a device in its place opens at once and counts as damaged.
  auto opened = open_without_blocking(path, O_NOFOLLOW);
  if (!opened) return {std::nullopt, opened.error().code, false};
  const UniqueFd& fd = opened->fd;
  const struct stat& st = opened->status;
  // The exact size is required, so a longer file counts as damaged instead of having its first
  // bytes taken as the key.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size != static_cast<off_t>(kMasterKeySize))
    return {std::nullopt, 0, true};
  // Someone loosened the mode: take it back to the owner alone.
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);

  std::array<uint8_t, kMasterKeySize> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    // A read may return fewer bytes than asked, so the loop goes on at `got`.
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, errno, false};
    // The file ended early although its size was right above: it was shortened in between.
    if (n == 0) return {std::nullopt, 0, true};
    got += static_cast<size_t>(n);
  }
  MasterKey key(bytes);
  // A plain memset of an array about to go out of scope could be optimised away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return {std::move(key), 0, false};
}

bool fill_random(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // With flags 0 this waits until the kernel's random source is initialised.
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::expected<void, std::string> write_new_key(int fd) {
  std::array<uint8_t, kMasterKeySize> bytes{};
  if (!fill_random(bytes.data(), bytes.size())) return std::unexpected(last_io_error().text());
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::unexpected(last_io_error().text());
    }
    put += static_cast<size_t>(n);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  // The bytes must be on disk before the file gets its final name; else a crash could leave a
  // short key there, which later loads refuse as damaged.
  if (::fsync(fd) != 0) return std::unexpected(last_io_error().text());
  return {};
}

}  // namespace

std::optional<std::filesystem::path> master_key_file_path() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / kAppIdentifier / "protect.key";
}

// Never creates a file; missing, damaged and unreadable all come back as none.
std::optional<MasterKey> load_master_key_file(const std::filesystem::path& path) {
  return load(path).key;
}

std::expected<MasterKey, std::string> load_or_create_master_key_file(
    const std::filesystem::path& path) {
  auto loaded = load(path);
  if (loaded.key) return std::move(*loaded.key);
  // Never replace a key file that is there: what it sealed would be lost.
  if (loaded.damaged) return std::unexpected(std::string(kDamaged));
  // Any other error, such as a denied permission, may hide an existing key, so nothing is created.
  if (loaded.error != ENOENT) return std::unexpected(IoError{loaded.error}.text());

  const auto folder = path.parent_path();
  std::error_code ignored;
  // A failure here shows in the mkdir below, which then reports it. The last folder is left to
  // mkdir so that it starts with mode 0700.
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(last_io_error().text());
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(folder.c_str(), 0700);

  // In the same folder as the target, because link() cannot cross file systems. mkostemp writes
  // the chosen name back into `temp`.
  std::string temp = (folder / ".protect.key.tmp-XXXXXX").string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(last_io_error().text());
  // The message is built from errno before the call, so the unlink inside cannot change it.
  auto fail = [&](std::string message) -> std::expected<MasterKey, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(last_io_error().text());
  if (auto written = write_new_key(fd.get()); !written) return fail(written.error());
  // release() keeps the handle from closing the descriptor a second time; close itself can report
  // a late write error.
  if (::close(fd.release()) != 0) return fail(last_io_error().text());

  // link() refuses an existing name, so a key made by a racing writer wins and
  // ours is dropped before anything was sealed with it.
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  // Saved at once, as the unlink may overwrite errno.
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (!linked && link_error != EEXIST) return std::unexpected(IoError{link_error}.text());
  // Syncing the folder makes the new name itself last through a crash; a failure here is ignored.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());

  // After EEXIST the file holds the other writer's key, so the key comes from the file and not
  // from the bytes written above.
  loaded = load(path);
  if (loaded.key) return std::move(*loaded.key);
  if (loaded.damaged) return std::unexpected(std::string(kDamaged));
  return std::unexpected(IoError{loaded.error}.text());
}

}  // namespace qv
