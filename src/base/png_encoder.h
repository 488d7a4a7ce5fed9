#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgba_image.h"

namespace qv {

struct PngOptions {
  // Threads that share the compression; 0: one per available core.
  unsigned threads = 0;
};

// Encodes an image losslessly as a PNG file: colour type 6 (RGBA), bit depth 8,
// no interlacing, each row with the filter that suits it best. Fails with a
// short text when the image cannot be a PNG (empty, or size and pixels differ).
std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                            PngOptions options = {});

}  // namespace qv
