#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// The file of the running program.
std::expected<std::filesystem::path, std::string> current_executable();

// Starts `executable` with `args` (not counting its own path) in our
// environment and working folder, without waiting for it. Our open files
// other than the standard three stay with us.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& args);

// Marks every descriptor this process holds above the standard three
// close-on-exec: what it was started with reaches no process it starts.
void keep_descriptors_from_started_processes();

}  // namespace qv
