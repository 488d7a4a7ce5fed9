#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class WorkerPool;

// Length of the standard padded encoding of `size` bytes.
constexpr size_t base64_encoded_size(size_t size) {
  return (size + 2) / 3 * 4;
}

// Standard alphabet ("+", "/"), padded with "=", no line breaks. Long inputs
// are split over up to `threads` threads (0: one per available core).
std::string base64_encode(std::span<const uint8_t> bytes, unsigned threads = 1);
// The same, long inputs split over the pool's threads.
std::string base64_encode(std::span<const uint8_t> bytes, WorkerPool& workers);

// Decodes standard padded base64; none when the text is not such an encoding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qv
