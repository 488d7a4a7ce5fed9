#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

inline constexpr std::string_view kAppIdentifier = "com.tormelix.quorvane";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, else none. Creates and checks nothing.
std::optional<std::filesystem::path> user_data_dir();

// user_data_dir() (or "." without one) joined with the application identifier.
// Creates the folder (mode 0700) with its parents on every call; never fails.
std::filesystem::path app_data_folder();

// The same path, without creating anything.
std::filesystem::path app_data_path();

}  // namespace qv
