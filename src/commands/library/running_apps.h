#pragma once

// The names of the programs running on the machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_registry.h"
#include "platform/running_processes.h"

namespace qv {

// One line of "tasklist /fo csv /nh": the first column without its quotes and
// without a final ".exe" or ".EXE"; none when that leaves nothing. `line` is
// UTF-8 text.
std::optional<std::string> parse_tasklist_line(std::string_view line);

// An image name as shown: decoded as UTF-8 (invalid bytes become U+FFFD),
// without a final ".exe" or ".EXE"; none when that leaves nothing.
std::optional<std::string> app_name_from_image(std::string_view image_name);

// Sorted by bytes, each name once.
void sort_unique_names(std::vector<std::string>& names);

// The running programs' names, sorted by bytes, each once.
std::vector<std::string> list_running_apps(const RunningProcesses& processes);

// get_running_apps (synchronous): list_running_apps of the platform's processes
// as a JSON array.
void add_running_apps_commands(CommandTable& table);

}  // namespace qv
