#pragma once

// The capture viewer: one window that shows the image last handed to it. The
// image waits in AppState until the viewer's page asks for it.

#include <string>
#include <string_view>

#include "lib/app_state.h"
#include "lib/command.h"
#include "lib/command_registry.h"

namespace qv {

inline constexpr std::string_view kViewerLabel = "image_viewer";

struct ViewerSize {
  int width = 0;
  int height = 0;
  bool operator==(const ViewerSize&) const = default;
};

// The window's inner size for an image of that many pixels: the image plus a
// margin, at most 1800 by 1200, then at least 400 by 300.
ViewerSize viewer_size(double image_width, double image_height);

// Stores the image, then reloads and brings forward the open viewer, or builds one.
CommandResult open_image_viewer(AppState& state, AppHandle* app, std::string base64_image,
                                double image_width, double image_height);
// The stored image, or null; it stays stored.
CommandResult get_viewer_image(AppState& state);

// open_image_viewer and get_viewer_image (asynchronous).
void add_image_viewer_commands(CommandTable& table);

}  // namespace qv
