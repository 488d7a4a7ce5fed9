/*
 * Decodes a PNG held in memory, or given as base64 text, into pixels and header fields that tests
 * can compare. Input that cannot be decoded is reported as a test failure and gives an empty
 * Decoded. No conversion is asked of libpng, so rows arrive in the file's own format.
 */
#include "capture/png_decode.h"

#include <png.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/base64.h"

namespace qv::test {

Decoded decode_with_libpng(const std::vector<uint8_t>& png) {
  Decoded d;
  std::vector<png_bytep> rows;  // made before setjmp: a longjmp skips destructors
  struct Reader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
  } reader{&png};
  png_structp ps = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(ps);
  // Errors raised by libpng, or by the read callback's png_error, jump back here.
  if (setjmp(png_jmpbuf(ps))) {
    png_destroy_read_struct(&ps, &info, nullptr);
    ADD_FAILURE() << "libpng refused the file";
    return Decoded{};
  }
  png_set_read_fn(ps, &reader, [](png_structp p, png_bytep out, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->pos + n > r->data->size()) png_error(p, "truncated");
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
  });
  png_read_info(ps, info);
  d.width = png_get_image_width(ps, info);
  d.height = png_get_image_height(ps, info);
  d.color_type = png_get_color_type(ps, info);
  d.bit_depth = png_get_bit_depth(ps, info);
  d.interlace = png_get_interlace_type(ps, info);
  // Four bytes a pixel fit 8-bit RGBA: 2 by 3 pixels take 24 bytes. The row pointers need the
  // buffer at its final size.
  d.pixels.resize(size_t{d.width} * d.height * 4);
  rows.resize(d.height);
  for (uint32_t y = 0; y < d.height; ++y) rows[y] = d.pixels.data() + size_t{y} * d.width * 4;
  png_read_image(ps, rows.data());
  png_read_end(ps, nullptr);
  png_destroy_read_struct(&ps, &info, nullptr);
  EXPECT_EQ(reader.pos, png.size()) << "bytes after IEND";
  return d;
}

Decoded decode_base64_png(std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes) {
    ADD_FAILURE() << "not base64";
    return Decoded{};
  }
  return decode_with_libpng(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

}  // namespace qv::test
