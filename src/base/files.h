#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace qv {

// Reads a whole file as bytes.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Reads a whole regular file as bytes. Anything else (a FIFO, a device, a
// folder) fails at once with "not a regular file" instead of blocking or
// reading without end; other failures give IoError::text().
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// The file as UTF-8 text trimmed of White_Space at both ends; none when it is
// missing, unreadable, not valid UTF-8 or blank.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path);

// Creates the file, or empties it, and writes `content` in place (mode 0666
// less the umask for a new file). A reader may see it empty for a moment.
std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                        std::string_view content);

// Replaces a file whole: writes a temporary file in the same folder, flushes it
// to disk and renames it over the target, so a reader sees the old or the new
// content and never a part of either.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path,
                                               std::string_view content, mode_t mode = 0644);

// Removes a file; a missing one counts as removed.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);

}  // namespace qv
