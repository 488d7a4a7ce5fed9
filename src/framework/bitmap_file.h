#pragma once

// An uncompressed bitmap file (BMP, 32 bits a pixel, rows from the top): the
// cheapest picture for the web view to read, byte for byte what it shows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::fw {

// A BMP of `width` x `height` opaque pixels taken from `rows`, 4 bytes a pixel
// in the order blue, green, red, unused; each row starts `stride` bytes after
// the one above. The unused bytes are written as opaque alpha.
std::string bitmap_file(const uint8_t* rows, int width, int height, size_t stride);

}  // namespace qv::fw
