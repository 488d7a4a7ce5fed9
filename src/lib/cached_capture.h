#pragma once

// The monitor captured when the overlay opened. The overlay window paints the
// picture itself, so its PNG text is made only when a command asks for it,
// never while the user waits for the overlay.

#include <cstdint>
#include <functional>
#include <memory>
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
      : width_(picture.width),
        height_(picture.height),
        picture_(std::make_shared<RgbaImage>(std::move(picture))) {}
  explicit CachedCapture(CaptureResult record)
      : width_(record.width), height_(record.height), record_(std::move(record)) {}

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // The picture, until the record is made; others may keep it as long as they
  // need it.
  std::shared_ptr<const RgbaImage> picture() {
    std::lock_guard lock(mutex_);
    return picture_;
  }

  // The record: encoded by the first call (later callers wait for it), the
  // same on every call after. The picture goes to `encode` (a copy of it while
  // someone else still holds it).
  std::optional<CaptureResult> record(const Encoder& encode) {
    std::lock_guard lock(mutex_);
    if (picture_) {
      RgbaImage picture = picture_.use_count() == 1 ? std::move(*picture_) : *picture_;
      picture_.reset();
      record_ = encode(std::move(picture));
    }
    return record_;
  }

  // The picture, when it was never encoded and no one else holds it; the
  // record stays absent for good.
  std::optional<RgbaImage> take_picture() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<RgbaImage> picture = std::exchange(picture_, nullptr);
    if (!picture || picture.use_count() != 1) return std::nullopt;
    return std::move(*picture);
  }

 private:
  std::mutex mutex_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::shared_ptr<RgbaImage> picture_;  // until encoded
  std::optional<CaptureResult> record_;
};

}  // namespace qv
