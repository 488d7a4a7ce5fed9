#pragma once

#include <cstdint>

#include "base/rgba_image.h"

namespace qv::test {

// A deterministic picture that looks like a desktop: a gradient wallpaper,
// overlapping windows with title bars, lines of text-like glyphs, icons and a
// photo-like patch. Opaque (alpha 255), as a screen capture is.
RgbaImage make_screen_like_picture(uint32_t width, uint32_t height, uint32_t seed = 1);

}  // namespace qv::test
