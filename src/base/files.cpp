#include "base/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unicode.h"
#include "base/unique_fd.h"

namespace qv {

namespace {

// Faults in the pages of [data, data + size) in one call. Fresh memory is
// otherwise faulted in page by page as the read fills it, which for a file of
// tens of megabytes costs several times the read itself.
void prefault(char* data, size_t size) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  // Only a speed-up: a kernel without it faults the pages in as before.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_io_error());
  // Read straight into the string, sized for the whole file and one byte more
  // so that the end shows in the same pass; a file that grows meanwhile is
  // read on.
  constexpr size_t kStep = 65536;
  size_t room = kStep;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    room = static_cast<size_t>(st.st_size) + 1;
  std::string out;
  std::optional<IoError> failed;
  bool at_end = false;
  while (!at_end && !failed) {
    const size_t used = out.size();
    out.resize_and_overwrite(used + room, [&](char* data, size_t size) {
      if (room >= kStep) prefault(data + used, room);
      size_t filled = used;
      while (filled < size) {
        const ssize_t n = ::read(fd.get(), data + filled, size - filled);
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
  if (failed) return std::unexpected(*failed);
  return out;
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets a FIFO without a writer open at once; the fstat below then
  // refuses it before any read could wait.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(last_io_error().text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_io_error().text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error().text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> read_trimmed_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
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

std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                        std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(last_io_error());
  if (auto written = write_all(fd.get(), content); !written) return written;
  if (::close(fd.release()) != 0) return std::unexpected(last_io_error());
  return {};
}

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::string_view content, mode_t mode) {
  // A directory in the way must fail like a plain write would, not be replaced.
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    return std::unexpected(IoError{EISDIR});

  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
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

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_io_error());
  return {};
}

}  // namespace qv
