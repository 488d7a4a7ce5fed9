#pragma once

#include <cstdint>

namespace qv::test {

// The known picture of the X11 fixture window: the colour (0xRRGGBB) of the
// pixel at (x, y) of the window.
constexpr uint32_t fixture_pixel(uint32_t x, uint32_t y) {
  const uint32_t r = (x * 3 + y) & 0xFF;
  const uint32_t g = ((y * 5) ^ (x >> 3)) & 0xFF;
  const uint32_t b = (x / 16 % 2 == y / 16 % 2) ? 0xF0 : (x ^ y) & 0xFF;
  return r << 16 | g << 8 | b;
}

}  // namespace qv::test
