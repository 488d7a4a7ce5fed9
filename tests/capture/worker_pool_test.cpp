/*
 * Checks that WorkerPool runs each part of a job exactly once, uses the calling thread beside its
 * workers, and serves several callers at the same time.
 */
#include "base/parallel.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WorkerPool, RunsEveryPartOnceWhateverTheCount) {
  WorkerPool pool(3);
  // Three workers and the thread that calls run().
  EXPECT_EQ(pool.size(), 4u);
  for (unsigned count : {0u, 1u, 4u, 9u, 100u}) {
    // The counters are read right after run(), so it must return only when each part has finished.
    std::vector<std::atomic<int>> runs(count);
    pool.run(count, [&](unsigned part) { runs[part]++; });
    for (unsigned i = 0; i < count; ++i)
      EXPECT_EQ(runs[i].load(), 1) << "count " << count << " part " << i;
  }
}

TEST(WorkerPool, SpreadsPartsOverThreadsAndTakesJobsFromSeveralCallers) {
  WorkerPool pool(3);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> waiting{0};
  // Four parts that wait for each other can only finish on four threads.
  pool.run(4, [&](unsigned) {
    {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    }
    ++waiting;
    while (waiting.load() < 4) std::this_thread::yield();
  });
  EXPECT_EQ(seen.size(), 4u);

  std::atomic<int> total{0};
  std::vector<std::jthread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        pool.run(5, [&](unsigned part) { total += static_cast<int>(part) + 1; });
    });
  // Destroying the jthreads joins them, so the total is final when read.
  callers.clear();
  // Each job adds 1 + 2 + 3 + 4 + 5 = 15, and 4 callers with 50 jobs each make 3000.
  EXPECT_EQ(total.load(), 4 * 50 * 15);
}

}  // namespace
}  // namespace qv
