#pragma once

#include <functional>

namespace qv {

// Cores this process may run on (its CPU affinity), at least 1.
unsigned available_cpus();

// Runs fn(0) .. fn(count - 1), each on its own thread (the caller's thread
// takes the last one), and returns when all have finished.
void run_parallel(unsigned count, const std::function<void(unsigned)>& fn);

}  // namespace qv
