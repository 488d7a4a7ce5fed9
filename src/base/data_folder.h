#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv {

inline constexpr std::string_view kAppIdentifier = "com.tormelix.quorvane";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, else none. Creates and checks nothing.
std::optional<std::filesystem::path> user_data_dir();

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache, else none. Creates and checks nothing.
std::optional<std::filesystem::path> user_cache_dir();

// The user's runtime folder, which goes at logout: $XDG_RUNTIME_DIR when it is
// an absolute path, else none. Creates and checks nothing.
std::optional<std::filesystem::path> user_runtime_dir();

// user_data_dir() (or "." without one) joined with the application identifier.
// Creates the folder (mode 0700) with its parents on every call; never fails.
std::filesystem::path app_data_folder();

// The same path, without creating anything.
std::filesystem::path app_data_path();

// Run once at start, before the stores are used: makes an existing `folder`
// private (mode 0700) when it is ours and removes the temporary files that
// writes killed midway left in it.
void tidy_private_folder(const std::filesystem::path& folder);

}  // namespace qv
