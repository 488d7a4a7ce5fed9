#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

// Page coordinates to device integers: the nearest integer (halves away from
// zero), then saturated to the type's range; NaN gives 0.
inline int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

inline uint32_t round_to_u32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

}  // namespace qv
