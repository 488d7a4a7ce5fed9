#include "framework/bitmap_file.h"

#include <cstring>

namespace qv::fw {
namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;

void put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string bitmap_file(const uint8_t* rows, int width, int height, size_t stride) {
  if (width <= 0 || height <= 0 || !rows) return {};
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  const size_t pixels = row_bytes * static_cast<size_t>(height);
  const size_t offset = kFileHeader + kInfoHeader;
  std::string out(offset + pixels, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(offset + pixels));
  put32(out, 10, static_cast<uint32_t>(offset));
  put32(out, 14, kInfoHeader);
  put32(out, 18, static_cast<uint32_t>(width));
  // A negative height: rows run from the top.
  put32(out, 22, static_cast<uint32_t>(-height));
  put16(out, 26, 1);   // planes
  put16(out, 28, 32);  // bits a pixel; compression 0: none
  put32(out, 34, static_cast<uint32_t>(pixels));
  auto* to = reinterpret_cast<uint8_t*>(out.data() + offset);
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = rows + stride * static_cast<size_t>(y);
    std::memcpy(to, from, row_bytes);
    // A reader takes a fourth byte that is not zero everywhere as alpha.
    for (size_t x = 3; x < row_bytes; x += 4) to[x] = 0xFF;
    to += row_bytes;
  }
  return out;
}

}  // namespace qv::fw
