#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// The file of the running program as installed: once a package update has
// replaced it, the new file at the same path.
std::expected<std::filesystem::path, std::string> current_executable();

// The program's path from what /proc/self/exe reads (`link_text`): a file
// unlinked since it started reads "<path> (deleted)", told from a file truly
// named so by whether `running` (the running program's file) is that file.
std::expected<std::filesystem::path, std::string> installed_program(
    const std::filesystem::path& link_text, const std::filesystem::path& running);

// Starts `executable` with `args` (not counting its own path) in our
// environment and working folder, without waiting for it. Our open files
// other than the standard three stay with us.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& args);

// Marks every descriptor this process holds above the standard three
// close-on-exec: what it was started with reaches no process it starts.
void keep_descriptors_from_started_processes();

}  // namespace qv
