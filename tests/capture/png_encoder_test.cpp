/*
 * Encodes generated pictures with encode_png and reads them back through libpng, so the encoder is
 * judged by an independent decoder and the pixels must match byte for byte. make_image supplies
 * content that is the same on each run, and the cases vary size, content and thread count. The
 * Base64 tests compare encoding with a fixed table, then the output of several threads with that
 * of one, and last check that malformed text is refused.
 */
#include "base/png_encoder.h"

#include <png.h>

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "capture/png_decode.h"

namespace qv {
namespace {

using test::decode_with_libpng;
using test::Decoded;

// The same arguments give the same picture, because the standard fixes the sequence of mt19937. A
// kind other than 0 or 1 gives the gradient.
RgbaImage make_image(uint32_t w, uint32_t h, uint32_t seed, int kind) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Widening y first keeps the offset from wrapping at 32 bits.
      uint8_t* p = img.pixels.data() + (size_t{y} * w + x) * 4;
      switch (kind) {
        case 0:  // noise, alpha included
          for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(rng());
          break;
        case 1:  // flat areas with sharp edges, as on a screen
          // Blocks of 7 by 5 pixels: (0, 0) gives 0 and so 0xF0, (7, 0) gives 1 and so 0x20, (14,
          // 5) gives 2 + 1 = 3 and so 0xF0 again.
          p[0] = (x / 7 + y / 5) % 3 == 0 ? 0xF0 : 0x20;
          p[1] = y % 9 < 2 ? 0x10 : 0xE8;
          p[2] = static_cast<uint8_t>(x < w / 2 ? 0x33 : 0x99);
          p[3] = 0xFF;
          break;
        default:  // gradients, which favour the averaging predictors
          // The casts wrap modulo 256: x 200 and y 100 give 300, stored as 44.
          p[0] = static_cast<uint8_t>(x + y);
          p[1] = static_cast<uint8_t>(x * 3);
          p[2] = static_cast<uint8_t>(y * 5 + (rng() % 3));
          p[3] = static_cast<uint8_t>(255 - x);
          break;
      }
    }
  return img;
}

TEST(PngEncoder, DecodesToTheExactPixelsForAnySizeContentAndThreadCount) {
  struct Case {
    uint32_t w, h;
    int kind;
    unsigned threads;
  };
  // Some cases have more threads than rows (1x1 with 8, 3 rows or fewer per thread at 33x31 and
  // beyond do not), so the work must also split when there is too little to go round.
  const Case cases[] = {
      {1, 1, 0, 1},     {1, 1, 1, 8},      {3, 1, 2, 1},     {1, 7, 0, 4},
      {17, 5, 1, 1},    {33, 31, 2, 3},    {257, 129, 0, 2}, {1001, 333, 1, 8},
      {999, 777, 2, 5}, {640, 480, 1, 64}, {2, 5000, 1, 8},  {4097, 65, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " kind " << c.kind << " threads " << c.threads);
    const RgbaImage img = make_image(c.w, c.h, c.w * 31 + c.h, c.kind);
    auto png = encode_png(img, {.threads = c.threads});
    // A failed ASSERT leaves the test before *png is read. The streamed error() is evaluated only
    // on failure, when there is an error to read.
    ASSERT_TRUE(png.has_value()) << png.error();
    const Decoded d = decode_with_libpng(*png);
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
    EXPECT_TRUE(d.pixels == img.pixels);
  }
}

TEST(PngEncoder, LongRunsAndSingleValuesStayExact) {
  // Runs of every length around the code limits (3, 258, 259, 260, 261) and a
  // picture of one value, whose Huffman code has a single symbol.
  for (uint32_t w : {1u, 64u, 65u, 129u, 130u, 3840u}) {
    RgbaImage img{w, 9, std::vector<uint8_t>(size_t{w} * 9 * 4, 0x7F)};
    // 0x7F becomes 0x25 at bytes 0, 259, 518 and so on, which leaves 258 equal bytes between two
    // changes. PNG puts a filter byte before each row, so width 64 gives rows of 257 bytes and
    // width 65 rows of 261.
    for (size_t i = 0; i < img.pixels.size(); i += 259) img.pixels[i] ^= 0x5A;
    RgbaImage flat{w, 3, std::vector<uint8_t>(size_t{w} * 3 * 4, 0)};
    for (const RgbaImage* im : {&img, &flat}) {
      auto png = encode_png(*im, {.threads = 2});
      ASSERT_TRUE(png.has_value());
      EXPECT_TRUE(decode_with_libpng(*png).pixels == im->pixels) << "width " << w;
    }
  }
}

TEST(PngEncoder, ScreenSizedPictureDecodesExactly) {
  const RgbaImage img = make_image(3840, 2160, 7, 1);
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  // 3840 * 2160 * 4 is 33,177,600 bytes, so the file must stay below 1,658,880.
  EXPECT_LT(png->size(), img.pixels.size() / 20) << "a flat picture should compress well";
  EXPECT_TRUE(decode_with_libpng(*png).pixels == img.pixels);
}

TEST(PngEncoder, RefusesImagesThatCannotBePngFiles) {
  // No pixels is the right amount for a side of 0, so these two must be refused for their size.
  // The next two fail on the buffer: 2x2 needs 16 bytes, not 15 or 20.
  EXPECT_FALSE(encode_png(RgbaImage{0, 0, {}}).has_value());
  EXPECT_FALSE(encode_png(RgbaImage{0, 5, {}}).has_value());
  EXPECT_FALSE(encode_png(RgbaImage{2, 2, std::vector<uint8_t>(15)}).has_value());
  EXPECT_FALSE(encode_png(RgbaImage{2, 2, std::vector<uint8_t>(20)}).has_value());
}

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  // The last row gives the six-bit values 62, 63, 62, 63, the two digits in which the standard and
  // the URL alphabets differ.
  const std::pair<std::string, std::string> table[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [in, out] : table) {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    EXPECT_EQ(base64_encode({p, in.size()}), out);
    EXPECT_EQ(base64_decode(out), in);
  }
}

TEST(Base64, LongInputsSplitOverThreadsMatchTheSingleThreadEncoding) {
  std::mt19937 rng(3);
  // 3 MiB divides by 3 and needs no padding; the other two sizes leave one byte over and end in
  // "==".
  for (size_t size : {size_t{3} << 20, (size_t{3} << 20) + 1, (size_t{5} << 20) + 2}) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const std::string one = base64_encode(bytes, 1);
    // Equal only if the input is cut at multiples of 3 bytes; a cut elsewhere would put padding or
    // shifted digits inside the text.
    EXPECT_EQ(base64_encode(bytes, 7), one);
    EXPECT_EQ(one.find('\n'), std::string::npos);
    const auto back = base64_decode(one);
    ASSERT_TRUE(back.has_value());
    // The cast is needed where char is signed: byte 0xFF would compare as -1 against 255. Passing
    // both ends makes a difference in length fail too.
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  }
}

TEST(Base64, DecodeRefusesWhatIsNotStandardBase64) {
  // In order: two lengths that are no multiple of 4, leftover bits that are not zero (h is 33,
  // binary 100001), too much padding, the two URL digits, text after padding, and a space.
  for (const char* bad : {"Zg=", "Zm9", "Zh==", "Z===", "Zm-v", "Zm_v", "Zg==Zg==", "Zm 9v"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qv
