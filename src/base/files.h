#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/unique_fd.h"

namespace qv {

// The largest file each kind of store reads. A setting, a shortcut or an address
// is one short line; a key or a token a few hundred bytes, sealed a few more; a
// history of 100 entries with their screenshots may reach hundreds of MB.
inline constexpr size_t kSettingFileLimit = size_t{4} * 1024;
inline constexpr size_t kSecretFileLimit = size_t{16} * 1024;
inline constexpr size_t kStoreFileLimit = size_t{1} << 30;

// Reads a whole file as bytes, whatever it is; only for files outside our
// folders (/proc). Everything of ours goes through read_bounded_file.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// An open file and what it was when opened.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

// One version of a file: replacing it (another inode) or writing to it
// (another size or time) gives another.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct stat& status);

// Opens a file for reading without ever waiting on what stands at the path: a
// FIFO without a writer or a device opens at once (non-blocking) and the
// caller decides from `status`. `extra_flags` adds open flags (O_NOFOLLOW).
std::expected<OpenedFile, IoError> open_without_blocking(const std::filesystem::path& path,
                                                         int extra_flags = 0);

// Why a file of ours gave no content.
struct ReadError {
  enum class Kind {
    kIo,          // opening or reading failed: `io`
    kNotRegular,  // a FIFO, folder, device or socket stands there
    kTooLarge,    // longer than the reader's limit
  };
  Kind kind = Kind::kIo;
  IoError io;
  size_t limit = 0;  // for kTooLarge

  bool missing() const;
  // The I/O error's text, "not a regular file" or "the file is larger than N bytes".
  std::string text() const;
};

// The one reader of the files in the data and config folders: a regular file
// of at most `limit` bytes, read whole. Nothing at the path can make it block
// or read without end.
std::expected<std::string, ReadError> read_bounded_file(const std::filesystem::path& path,
                                                        size_t limit);

// Reads a whole regular file (a document the user picked) of at most `limit`
// bytes. Anything else (a FIFO, a device, a folder) fails at once with "not a
// regular file", a longer file with "the file is larger than N bytes"; other
// failures give IoError::text().
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          size_t limit = std::string().max_size());

// The first `count` bytes of a regular file, or all of it when it is shorter,
// whatever its size: the rest is never read. Fails like read_regular_file.
std::expected<std::string, std::string> read_file_head(const std::filesystem::path& path,
                                                       size_t count);

// The file as UTF-8 text trimmed of White_Space at both ends; none when it is
// missing, not a regular file, longer than `limit`, unreadable, not valid UTF-8
// or blank.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path,
                                             size_t limit = kSettingFileLimit);

// Replaces a file whole: writes a temporary file in the same folder, flushes it
// to disk and renames it over the target, so a reader sees the old or the new
// content and never a part of either. A symbolic link at the target is replaced,
// never followed; a folder there fails with EISDIR.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::string_view content, mode_t mode = 0600);

// The longest value a setting file takes: a language name, a mode or a
// shortcut is a few dozen bytes.
inline constexpr size_t kSettingValueLimit = 1024;

// Writes a setting's value with write_file_atomic (mode 0600). The error is the
// I/O error's text, or "the value is longer than 1024 bytes" before anything
// is written.
std::expected<void, std::string> write_setting_file(const std::filesystem::path& path,
                                                    std::string_view value);

// Whether `name` is one of write_file_atomic's temporary files (".<target>.tmp-XXXXXX").
bool is_atomic_write_temporary(std::string_view name);

// Removes the temporary files that writes killed midway left in `folder` (not
// its subfolders). Only regular files are removed; the number removed.
size_t remove_write_temporaries(const std::filesystem::path& folder);

// Keeps a damaged file that a save is about to replace beside it, as
// "<name>.corrupt-<unix seconds>" (mode 0600), so that what it held is not lost;
// a copy already kept under that name stays, and this one is named
// "<name>.corrupt-<unix seconds>-2" (then -3, ...). Anything but a non-empty
// regular file is left alone.
std::expected<void, IoError> keep_damaged_file(const std::filesystem::path& path);

// Removes a file; a missing one counts as removed.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);

}  // namespace qv
