#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace qv {

// The system clock as whole Unix seconds; 0 before 1970.
inline uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

inline uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

using UnixClock = std::function<uint64_t()>;

// Expiry sums stop at the largest second instead of wrapping into the past.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace qv
