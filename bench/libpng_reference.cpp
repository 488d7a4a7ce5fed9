/*
 * Encodes 8-bit RGBA pixels as a PNG in memory: libpng hands its output piece by piece to a
 * callback, which appends it to the returned vector.
 */
#include "libpng_reference.h"

#include <png.h>

#include <stdexcept>

namespace qv::bench {

std::vector<uint8_t> encode_with_libpng_defaults(const RgbaImage& image) {
  std::vector<uint8_t> out;
  std::vector<png_const_bytep> rows(image.height);
  // Rows point into the image's own pixels, packed at 4 bytes each: at width 3, row 2 starts at
  // byte 24.
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = image.pixels.data() + size_t{y} * image.width * 4;
  png_structp ps = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(ps);
  // A libpng error jumps back here with a nonzero value. Both vectors exist already, so the jump
  // skips no destructor.
  if (setjmp(png_jmpbuf(ps))) {
    png_destroy_write_struct(&ps, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      ps, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(ps, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(ps, info);
  png_write_image(ps, const_cast<png_bytepp>(rows.data()));
  png_write_end(ps, nullptr);
  png_destroy_write_struct(&ps, &info);
  return out;
}

}  // namespace qv::bench
