#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::test {

struct Decoded {
  uint32_t width = 0, height = 0;
  int color_type = -1, bit_depth = -1, interlace = -1;
  std::vector<uint8_t> pixels;  // RGBA
};

// Decodes with libpng, which checks every CRC and the zlib stream's Adler-32;
// records a test failure when libpng refuses the file.
Decoded decode_with_libpng(const std::vector<uint8_t>& png);

// The same for base64 PNG text as a CaptureResult carries it.
Decoded decode_base64_png(std::string_view base64);

}  // namespace qv::test
