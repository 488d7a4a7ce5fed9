#pragma once

// Stage stamps for the overlay benchmark: with QV_TRACE set in the environment,
// each stage writes "[Quorvane] trace <ms> <stage>" to standard error, the time
// read from the monotonic clock that probes in other processes share.

#include <string_view>

namespace qv {

bool tracing();
void trace(std::string_view stage);

}  // namespace qv
