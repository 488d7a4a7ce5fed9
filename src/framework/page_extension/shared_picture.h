#pragma once

// What a window and its page's process agree on to share the frozen screen:
// the window sends the page a memory file holding it (message kSharedPicture,
// parameters (width, height), the file first in the message's list: RGBA
// rows, filled as the window hands out bands) and the page reads it through
// kPictureGlobal: read(typedArray, byteOffset) copies from it, release()
// unmaps it once painted.

#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kSharedPicture = "qv-shared-picture";
inline constexpr std::string_view kPictureGlobal = "qvSharedPicture";
inline constexpr std::string_view kPageExtensionDir = "web-extensions";

}  // namespace qv::fw
