#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

// An 8-bit RGBA picture: rows from top to bottom, width * 4 bytes each, nothing
// between rows. Pixel values pass through every stage unchanged.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// A picture ready to paint: one 32-bit value 0x00RRGGBB per pixel in native
// byte order (the layout of X11 screens and of cairo's RGB24), rows from the top.
struct XrgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<uint32_t[]> pixels;  // width * height, not cleared when made

  static XrgbImage of_size(uint32_t width, uint32_t height) {
    return {width, height, std::make_unique_for_overwrite<uint32_t[]>(size_t{width} * height)};
  }
};

}  // namespace qv
