/*
 * Writes stage lines stamped in milliseconds, or returns after one flag test when tracing is off.
 */
#include "base/trace.h"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/log.h"

namespace qv {

bool tracing() {
  // Read once per process; unset, empty and "0" all mean off.
  static const bool on = [] {
    const char* value = std::getenv("QV_TRACE");
    return value && *value && std::string_view(value) != "0";
  }();
  return on;
}

void trace(std::string_view stage) {
  if (!tracing()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  log("[Quorvane] trace {:.3f} {}", ms, stage);
}

}  // namespace qv
