#include "framework/window_picture.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::fw {

BandOrder::BandOrder(int height, int band, int start)
    : height_(std::max(height, 0)), band_(std::max(band, 1)), top_(0), bottom_(0) {
  const int first = std::min(band_, height_);
  top_ = std::clamp(start - first / 2, 0, height_ - first);
  bottom_ = top_;
}

std::optional<RowBand> BandOrder::next() {
  if (top_ == 0 && bottom_ == height_) return std::nullopt;
  if (top_ == bottom_) {
    bottom_ = top_ + std::min(band_, height_);
    return RowBand{top_, bottom_ - top_};
  }
  const bool below = bottom_ < height_ && (below_next_ || top_ == 0);
  below_next_ = !below;
  if (below) {
    const int rows = std::min(band_, height_ - bottom_);
    bottom_ += rows;
    return RowBand{bottom_ - rows, rows};
  }
  const int rows = std::min(band_, top_);
  top_ -= rows;
  return RowBand{top_, rows};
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
