/*
 * Splits a picture into bands of rows, picks the next one by distance from a given row, and
 * converts or darkens pixels in place. The set of bands already handed out is the only state kept
 * between calls; the pixel functions ignore a trailing partial pixel.
 */
#include "framework/window_picture.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::fw {

// Rounds the count up: 10 rows in bands of 4 make 3 bands, the last of 2 rows.
PictureBands::PictureBands(int height, int band)
    : height_(std::max(height, 0)),
      band_(std::max(band, 1)),
      sent_(static_cast<size_t>((height_ + band_ - 1) / band_), false) {}

std::optional<RowBand> PictureBands::next(int row) {
  const int count = static_cast<int>(sent_.size());
  if (count == 0) return std::nullopt;
  const int at = std::clamp(row, 0, height_ - 1) / band_;
  // The last steps reach `count` bands away on both sides, so even from an end band no index is
  // missed.
  for (int step = 0; step <= 2 * count; ++step) {
    // at, at + 1, at - 1, at + 2, at - 2, ...
    const int away = (step + 1) / 2;
    const int k = at + (step % 2 == 1 ? away : -away);
    if (k < 0 || k >= count || sent_[static_cast<size_t>(k)]) continue;
    sent_[static_cast<size_t>(k)] = true;
    const int top = k * band_;
    return RowBand{top, std::min(band_, height_ - top)};
  }
  return std::nullopt;
}

int band_rows(int width, size_t bytes) {
  if (width <= 0) return 1;
  return std::max(1, static_cast<int>(bytes / (static_cast<size_t>(width) * 4)));
}

void lay_veil(std::span<uint8_t> rgba, double veil) {
  // The server takes the veil's alpha to 16 bits as it was asked for, renders
  // with its top 8, and multiplies with rounding to the nearest unit.
  const auto alpha16 = static_cast<unsigned>(std::clamp(veil, 0.0, 1.0) * 0xFFFF + 0.5);
  const unsigned keep = 255 - (alpha16 >> 8);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      // Divides by 255 with rounding, without a division: at veil 0.5 `keep` is 127, and a channel
      // of 200 becomes 100.
      const unsigned t = rgba[i + c] * keep + 0x80;
      rgba[i + c] = static_cast<uint8_t>(((t >> 8) + t) >> 8);
    }
    rgba[i + 3] = 0xFF;
  }
}

void bgrx_to_rgba(std::span<uint8_t> pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 0xFF;
  }
}

}  // namespace qv::fw
