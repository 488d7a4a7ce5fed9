#pragma once

// The programs running on the machine, as the platform names them.

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// The image name of every user process running now, one per process, in no
// particular order; possibly empty. Names may be any bytes the system holds.
std::vector<std::string> running_process_names();

// The same from a process table mounted at `proc_root` (for tests).
std::vector<std::string> running_process_names(const std::filesystem::path& proc_root);

}  // namespace qv
