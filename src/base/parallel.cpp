#include "base/parallel.h"

#include <sched.h>

#include <thread>
#include <vector>

namespace qv {

unsigned available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void run_parallel(unsigned count, const std::function<void(unsigned)>& fn) {
  if (count == 0) return;
  std::vector<std::jthread> workers;
  workers.reserve(count - 1);
  for (unsigned i = 0; i + 1 < count; ++i) workers.emplace_back([&fn, i] { fn(i); });
  fn(count - 1);
}

}  // namespace qv
