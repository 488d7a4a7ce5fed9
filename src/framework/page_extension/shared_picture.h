#pragma once

// What a window and its page's process agree on to share the frozen screen:
// the window sends the page a memory file holding it (message kSharedPicture,
// parameters (width, height), the file first in the message's list: RGBA
// rows, filled as the window hands out bands) and the page reads it through
// kPictureGlobal: read(typedArray, byteOffset) copies from it, release()
// unmaps it once painted.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kSharedPicture = "qv-shared-picture";
inline constexpr std::string_view kPictureGlobal = "qvSharedPicture";

// Copies `out.size()` bytes of `picture` from byte `offset` on into `out`, as
// read(target, offset) does for a page; false, copying nothing, unless the
// page asked for whole bytes that are all there.
inline bool read_picture(std::span<const uint8_t> picture, std::span<uint8_t> out, double offset) {
  if (!(offset >= 0) || offset != std::floor(offset) ||
      offset > static_cast<double>(picture.size()) ||
      out.size() > picture.size() - static_cast<size_t>(offset))
    return false;
  if (!out.empty())
    std::memcpy(out.data(), picture.data() + static_cast<size_t>(offset), out.size());
  return true;
}

}  // namespace qv::fw
