#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/rgba_image.h"

namespace qv {

struct PngOptions {
  // Threads that share the compression; 0: one per available core.
  unsigned threads = 0;
};

// A byte buffer that grows without clearing what it gains.
class ByteBuffer {
 public:
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  // Makes the buffer at least `size` bytes long, keeping its first `keep` bytes.
  void grow(size_t size, size_t keep);

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct PngWorkspace {
  ByteBuffer filtered, tokens, zero_row, out;
};

// Encodes images as PNG files, keeping its work buffers and threads from one
// picture to the next: fresh memory and new threads for a screen-sized picture
// cost more than compressing it. One call at a time.
class PngEncoder {
 public:
  explicit PngEncoder(PngOptions options = {});
  ~PngEncoder();
  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;

  // The PNG file of `image` (see encode_png); the bytes stay valid until the
  // next call.
  std::expected<std::span<const uint8_t>, std::string> encode(const RgbaImage& image);

  // The encoder's threads, free between calls (for the base64 step).
  WorkerPool& workers();

 private:
  PngOptions options_;
  std::unique_ptr<WorkerPool> workers_;
  std::vector<std::unique_ptr<PngWorkspace>> workspaces_;
  ByteBuffer png_;
};

// Lends encoders to concurrent callers. A caller never waits: when every pooled
// encoder is busy it gets a new one, which joins the pool when given back.
class PngEncoderPool {
 public:
  std::unique_ptr<PngEncoder> take();
  void give_back(std::unique_ptr<PngEncoder> encoder);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PngEncoder>> idle_;
};

// Encodes an image losslessly as a PNG file: colour type 6 (RGBA), bit depth 8,
// no interlacing, each row with the filter that suits it best. Fails with a
// short text when the image cannot be a PNG (empty, or size and pixels differ).
std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                            PngOptions options = {});

}  // namespace qv
