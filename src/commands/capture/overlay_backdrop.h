#pragma once

// The frozen picture as the overlay window paints it under its page.

#include "base/parallel.h"
#include "base/rgba_image.h"

namespace qv {

// The page's veil over the frozen picture: rgba(0, 0, 0, 0.35), its opacity in
// 8 bits as a web view blends it.
inline constexpr uint32_t kVeilAlpha = 89;

// The picture under the veil, ready to paint: the overlay's first frame looks
// as the page will.
XrgbImage veiled_backdrop(const RgbaImage& picture, WorkerPool& workers);

}  // namespace qv
