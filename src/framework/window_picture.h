#pragma once

// The frozen screen a window paints beneath its page, handed to the page in
// bands of rows: the page paints it itself, opaque, so that what it draws over
// it can change. Each band handed out is the one nearest the pointer of those
// not yet handed out, so that the page can show itself where the user works
// while the rest follows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::fw {

// A run of whole rows: [top, top + rows).
struct RowBand {
  int top = 0;
  int rows = 0;
  bool operator==(const RowBand&) const = default;
};

// The bands of a picture `height` rows high, `band` rows each (the last one
// may have fewer).
class PictureBands {
 public:
  PictureBands(int height, int band);
  // The band not yet handed out nearest to `row` (of two as near, the one
  // below); none once every band went.
  std::optional<RowBand> next(int row);

 private:
  int height_;
  int band_;
  std::vector<bool> sent_;
};

// Rows of a band for a picture `width` pixels wide, about `bytes` of RGBA.
int band_rows(int width, size_t bytes);

// Darkens opaque RGBA pixels as a veil of black of opacity `veil` laid over
// them does on the screen (the X server's rendering, to the unit).
void lay_veil(std::span<uint8_t> rgba, double veil);

// Blue, green, red, unused bytes as the X server reads them to opaque RGBA.
void bgrx_to_rgba(std::span<uint8_t> pixels);

}  // namespace qv::fw
