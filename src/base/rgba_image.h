#pragma once

#include <cstdint>
#include <vector>

namespace qv {

// An 8-bit RGBA picture: rows from top to bottom, width * 4 bytes each, nothing
// between rows. Pixel values pass through every stage unchanged.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace qv
