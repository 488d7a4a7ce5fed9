/*
 * Paints an opaque picture in layers, each over the last: a gradient, three to five overlapping
 * windows with text, a row of icons and a noisy patch. One generator, started from the seed, feeds
 * the random choices in sequence, so the same size and seed give the same pixels. Adding, dropping
 * or moving a draw changes what is painted after it.
 */
#include "support/screen_picture.h"

#include <algorithm>
#include <random>

namespace qv::test {
namespace {

struct Painter {
  RgbaImage& img;
  void fill(int x0, int y0, int w, int h, uint32_t rgb) {
    const int x1 = std::min<int>(x0 + w, static_cast<int>(img.width));
    const int y1 = std::min<int>(y0 + h, static_cast<int>(img.height));
    for (int y = std::max(y0, 0); y < y1; ++y)
      for (int x = std::max(x0, 0); x < x1; ++x) set(x, y, rgb);
  }
  void set(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= static_cast<int>(img.width) || y >= static_cast<int>(img.height))
      return;
    uint8_t* p = img.pixels.data() + (static_cast<size_t>(y) * img.width + x) * 4;
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
    p[3] = 0xFF;
  }
};

}  // namespace

RgbaImage make_screen_like_picture(uint32_t width, uint32_t height, uint32_t seed) {
  RgbaImage img{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  Painter paint{img};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      paint.set(static_cast<int>(x), static_cast<int>(y),
                (0x20 + y * 0x40 / std::max(height, 1u)) << 16 |
                    (0x50 + x * 0x30 / std::max(width, 1u)) << 8 | 0x90);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int windows = 3 + static_cast<int>(rng() % 3);
  for (int k = 0; k < windows; ++k) {
    const int ww = w / 3 + static_cast<int>(rng() % static_cast<uint32_t>(std::max(w / 3, 1)));
    const int wh = h / 3 + static_cast<int>(rng() % static_cast<uint32_t>(std::max(h / 3, 1)));
    // The left edge stays below w - ww / 2, so a window may run off the right side by almost half
    // its width; the painter clips it. With w 1920 and ww 800, wx is at most 1519 and 399 columns
    // are cut.
    const int wx = static_cast<int>(rng() % static_cast<uint32_t>(std::max(w - ww / 2, 1)));
    const int wy = static_cast<int>(rng() % static_cast<uint32_t>(std::max(h - wh / 2, 1)));
    const bool dark = rng() % 2 == 0;
    const uint32_t page = dark ? 0x1E1E1E : 0xFAFAFA;
    const uint32_t ink = dark ? 0xD4D4D4 : 0x202124;
    paint.fill(wx - 1, wy - 1, ww + 2, wh + 2, 0x808080);
    paint.fill(wx, wy, ww, wh, page);
    paint.fill(wx, wy, ww, 30, dark ? 0x333333 : 0xDEE1E6);
    paint.fill(wx, wy + 30, 220 < ww ? 220 : ww / 4, wh - 30, dark ? 0x252526 : 0xF1F3F4);
    // Text: rows of glyphs, each a small random bitmap, some words coloured.
    for (int ty = wy + 44; ty + 14 < wy + wh; ty += 20) {
      int tx = wx + 236;
      const int line_end =
          wx + ww - 20 - static_cast<int>(rng() % static_cast<uint32_t>(std::max(ww / 2, 1)));
      while (tx + 8 < line_end) {
        const int word = 2 + static_cast<int>(rng() % 9);
        const uint32_t colour = rng() % 6 == 0 ? 0x1A73E8 : ink;
        for (int c = 0; c < word && tx + 8 < line_end; ++c, tx += 8) {
          // One draw makes the whole glyph. Each row starts three bits further on, so rows share
          // bits: (gx 4, gy 2) and (gx 1, gy 3) both read bit 10. Rows 0 and 11 stay blank.
          const uint32_t glyph = rng();
          for (int gy = 0; gy < 12; ++gy)
            for (int gx = 0; gx < 6; ++gx)
              if ((glyph >> ((gy * 3 + gx) % 32)) & 1 && gy % 11 != 0)
                paint.set(tx + gx, ty + gy, colour);
        }
        tx += 8;
      }
    }
  }
  // Icons along the bottom and a photo-like patch.
  for (int ix = 8; ix + 48 < w; ix += 56) paint.fill(ix, h - 52, 48, 48, rng() & 0xFFFFFF);
  const int pw = std::min(w / 5, 400), ph = std::min(h / 5, 300);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      // The mask adds 0 to 15 to each channel. With the patch capped at 400 by 300, red reaches at
      // most 96 + 99 + 15 = 210 and green 128 + 99 + 15 = 242, so no channel carries into the
      // next.
      const uint32_t n = rng() & 0x0F0F0F;
      paint.set(w - pw - 40 + x, 60 + y, ((0x60 + y / 3) << 16 | (0x80 + x / 4) << 8 | 0x40) + n);
    }
  return img;
}

}  // namespace qv::test
