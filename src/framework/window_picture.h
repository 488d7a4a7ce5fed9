#pragma once

// The frozen screen a window paints beneath its page, handed to the page in
// bands of rows: the page paints it itself, opaque, so that what it draws over
// it can change. The band under the pointer goes first, then the bands above
// and below it in turn, so that the page can show itself where the user looks
// while the rest follows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv::fw {

// A run of whole rows: [top, top + rows).
struct RowBand {
  int top = 0;
  int rows = 0;
  bool operator==(const RowBand&) const = default;
};

// Cuts `height` rows into bands of at most `band` rows, the first one centred on
// `start` (cut to the picture), the next ones on alternate sides of what went
// before, until every row went once.
class BandOrder {
 public:
  BandOrder(int height, int band, int start);
  std::optional<RowBand> next();
  // The rows that went so far: always one run.
  RowBand went() const { return RowBand{top_, bottom_ - top_}; }

 private:
  int height_;
  int band_;
  int top_;     // rows [top_, bottom_) went
  int bottom_;
  bool below_next_ = true;
};

// Rows of a band for a picture `width` pixels wide, about `bytes` of RGBA.
int band_rows(int width, size_t bytes);

// Darkens opaque RGBA pixels as a veil of black of opacity `veil` laid over
// them does on the screen (the X server's rendering, to the unit).
void lay_veil(std::span<uint8_t> rgba, double veil);

// Blue, green, red, unused bytes as the X server reads them to opaque RGBA.
void bgrx_to_rgba(std::span<uint8_t> pixels);

}  // namespace qv::fw
