#pragma once

#include <cstdint>
#include <vector>

#include "base/rgba_image.h"

namespace qv::bench {

// libpng with every setting left at its default: the reference speed.
std::vector<uint8_t> encode_with_libpng_defaults(const RgbaImage& image);

}  // namespace qv::bench
