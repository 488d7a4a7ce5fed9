#pragma once

// The monitor captured when the overlay opened. The overlay window paints the
// picture itself, so its PNG text is made only when a command asks for it,
// never while the user waits for the overlay.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/rgba_image.h"
#include "records/capture.h"

namespace qv {

class CachedCapture {
 public:
  // Makes the record of a picture; none when the picture cannot be encoded.
  using Encoder = std::function<std::optional<CaptureResult>(RgbaImage)>;

  explicit CachedCapture(RgbaImage picture)
      : width_(picture.width), height_(picture.height), picture_(std::move(picture)) {}
  explicit CachedCapture(CaptureResult record)
      : width_(record.width), height_(record.height), record_(std::move(record)) {}

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // The record: encoded by the first call (later callers wait for it), the
  // same on every call after. The picture goes to `encode`.
  std::optional<CaptureResult> record(const Encoder& encode) {
    std::lock_guard lock(mutex_);
    if (picture_) {
      RgbaImage picture = std::move(*picture_);
      picture_.reset();
      record_ = encode(std::move(picture));
    }
    return record_;
  }

  // The picture, when it was never encoded; the record stays absent for good.
  std::optional<RgbaImage> take_picture() {
    std::lock_guard lock(mutex_);
    return std::exchange(picture_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::optional<RgbaImage> picture_;  // until encoded
  std::optional<CaptureResult> record_;
};

}  // namespace qv
