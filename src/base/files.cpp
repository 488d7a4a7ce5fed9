#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unicode.h"
#include "base/unique_fd.h"

namespace qv {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_io_error());
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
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
