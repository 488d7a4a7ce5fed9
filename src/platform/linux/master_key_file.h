#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/protected_format.h"

namespace qv {

// $XDG_CONFIG_HOME (when absolute), else $HOME/.config, joined with the
// application identifier and "protect.key"; none without either variable.
std::optional<std::filesystem::path> master_key_file_path();

// The key kept in the file; none when it is missing or not a sound key file.
std::optional<MasterKey> load_master_key_file(const std::filesystem::path& path);

// The key kept in the file, created once from the system's random source when
// there is none yet (file 0600, folder 0700). Of two processes creating it at
// the same moment, both end up with the one that reached the disk first.
std::expected<MasterKey, std::string> load_or_create_master_key_file(
    const std::filesystem::path& path);

}  // namespace qv
