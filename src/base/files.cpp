#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/pages.h"
#include "base/unicode.h"

namespace qv {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporarySuffixLength = 6;  // mkostemp's XXXXXX

// Reads to the end, or fails once more than `limit` bytes came. The bytes go
// straight into the string, sized for `size_hint` and one byte more so that
// the end shows in the same pass; a file that grows meanwhile is read on.
std::expected<std::string, ReadError> read_to_end(int fd, off_t size_hint, size_t limit) {
  constexpr size_t kStep = 65536;
  size_t room = size_hint > 0 ? static_cast<size_t>(size_hint) + 1 : kStep;
  std::string out;
  std::optional<IoError> failed;
  bool at_end = false;
  while (!at_end && !failed && out.size() <= limit) {
    const size_t used = out.size();
    // One byte past the limit tells a file that is larger.
    room = std::min(room, limit - used + 1);
    out.resize_and_overwrite(used + room, [&](char* data, size_t size) {
      if (room >= kStep) populate_pages(data + used, room);
      size_t filled = used;
      while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = last_io_error();
        at_end = n <= 0;
        if (at_end) break;
        filled += static_cast<size_t>(n);
      }
      return filled;
    });
    room = std::max(out.size(), kStep);
  }
  if (failed) return std::unexpected(ReadError{ReadError::Kind::kIo, *failed, 0});
  // The file may have grown since it was measured.
  if (out.size() > limit) return std::unexpected(ReadError{ReadError::Kind::kTooLarge, {}, limit});
  return out;
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_io_error());
  auto bytes = read_to_end(fd.get(), 0, std::string().max_size());
  if (!bytes) return std::unexpected(bytes.error().io);
  return std::move(*bytes);
}

std::expected<OpenedFile, IoError> open_without_blocking(const std::filesystem::path& path,
                                                         int extra_flags) {
  // O_NONBLOCK lets a FIFO without a writer open at once; the caller's look at
  // the status then refuses it before any read could wait.
  OpenedFile file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags));
  if (!file.fd) return std::unexpected(last_io_error());
  if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(last_io_error());
  return file;
}

bool ReadError::missing() const {
  return kind == Kind::kIo && io.code == ENOENT;
}

std::string ReadError::text() const {
  switch (kind) {
    case Kind::kNotRegular:
      return "not a regular file";
    case Kind::kTooLarge:
      return fmt::format("the file is larger than {} bytes", limit);
    case Kind::kIo:
      break;
  }
  return io.text();
}

namespace {

// The regular file at `path`, opened without waiting on anything else there.
std::expected<OpenedFile, ReadError> open_regular_file(const std::filesystem::path& path) {
  auto file = open_without_blocking(path);
  if (!file) {
    // A socket, or a device without its driver, refuses to open at all.
    const int code = file.error().code;
    if (code == ENXIO || code == ENODEV)
      return std::unexpected(ReadError{ReadError::Kind::kNotRegular, {}, 0});
    return std::unexpected(ReadError{ReadError::Kind::kIo, file.error(), 0});
  }
  if (!S_ISREG(file->status.st_mode))
    return std::unexpected(ReadError{ReadError::Kind::kNotRegular, {}, 0});
  return std::move(*file);
}

}  // namespace

FileStamp file_stamp(const struct stat& status) {
  constexpr int64_t kNsPerSecond = 1'000'000'000;
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size),
          static_cast<int64_t>(status.st_mtim.tv_sec) * kNsPerSecond + status.st_mtim.tv_nsec,
          static_cast<int64_t>(status.st_ctim.tv_sec) * kNsPerSecond + status.st_ctim.tv_nsec};
}

std::expected<std::string, ReadError> read_bounded_file(const std::filesystem::path& path,
                                                        size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->status.st_size < 0 || static_cast<uint64_t>(file->status.st_size) > limit)
    return std::unexpected(ReadError{ReadError::Kind::kTooLarge, {}, limit});
  return read_to_end(file->fd.get(), file->status.st_size, limit);
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          size_t limit) {
  auto bytes = read_bounded_file(path, limit);
  if (!bytes) return std::unexpected(bytes.error().text());
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_file_head(const std::filesystem::path& path,
                                                       size_t count) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error().text());
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::read(file->fd.get(), out.data() + filled, count - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_io_error().text());
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  out.resize(filled);
  return out;
}

std::optional<std::string> read_trimmed_file(const std::filesystem::path& path, size_t limit) {
  auto bytes = read_bounded_file(path, limit);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  const auto trimmed = trim_white_space(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

std::expected<void, IoError> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::string_view content, mode_t mode) {
  // A folder in the way must fail like a plain write would, not be replaced; a
  // link is not looked through: the rename replaces the link itself.
  struct stat target {};
  if (::lstat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    return std::unexpected(IoError{EISDIR});

  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp =
      (folder / ("." + path.filename().string() + std::string(kTemporaryMark) + "XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(last_io_error());

  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(last_io_error());
  if (auto written = write_all(fd.get(), content); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(last_io_error());
  if (::close(fd.release()) != 0) return fail(last_io_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_io_error());

  // Make the rename itself durable; a failure here loses nothing already written.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

std::expected<void, std::string> write_setting_file(const std::filesystem::path& path,
                                                    std::string_view value) {
  if (value.size() > kSettingValueLimit)
    return std::unexpected(fmt::format("the value is longer than {} bytes", kSettingValueLimit));
  if (auto written = write_file_atomic(path, value, 0600); !written)
    return std::unexpected(written.error().text());
  return {};
}

bool is_atomic_write_temporary(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryMark.size() + kTemporarySuffixLength || name[0] != '.')
    return false;
  const size_t mark = name.size() - kTemporarySuffixLength - kTemporaryMark.size();
  if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (const char c : name.substr(name.size() - kTemporarySuffixLength)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

size_t remove_write_temporaries(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return 0;
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!is_atomic_write_temporary(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

namespace {

// Renames without replacing what is already at `to`: EEXIST then.
int rename_without_replacing(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // A file system that cannot promise it: a new link fails just as well on a
  // name that is taken.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  return ::unlink(from);
}

}  // namespace

std::expected<void, IoError> keep_damaged_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The copy holds what the file held: only the user may read it.
  ::chmod(path.c_str(), 0600);
  // Two damaged files kept within one second each get a name of their own.
  constexpr int kNames = 1000;
  for (int n = 1; n <= kNames; ++n) {
    auto kept = path;
    kept +=
        n == 1 ? fmt::format(".corrupt-{}", seconds) : fmt::format(".corrupt-{}-{}", seconds, n);
    if (rename_without_replacing(path.c_str(), kept.c_str()) == 0) return {};
    if (errno != EEXIST) return std::unexpected(last_io_error());
  }
  return std::unexpected(IoError{EEXIST});
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_io_error());
  return {};
}

}  // namespace qv
