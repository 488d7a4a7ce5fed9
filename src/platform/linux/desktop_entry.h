#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The folders that hold desktop entries, most important first:
// $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), each with "applications" appended.
std::vector<std::filesystem::path> desktop_entry_folders();

// The Name of the application whose desktop entry starts this executable
// (its Exec or TryExec program has the executable's file name), else of the
// entry whose StartupWMClass is the window's class. Hidden entries and those
// that are not applications are skipped.
std::optional<std::string> desktop_entry_name(std::string_view executable_path,
                                              std::string_view window_class,
                                              const std::vector<std::filesystem::path>& folders);

}  // namespace qv
