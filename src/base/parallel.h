#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

// Cores this process may run on (its CPU affinity), at least 1.
unsigned available_cpus();

// Runs fn(0) .. fn(count - 1), each on its own new thread (the caller's thread
// takes the last one), and returns when all have finished.
void run_parallel(unsigned count, const std::function<void(unsigned)>& fn);

// Threads kept waiting for work, for jobs so short that starting threads
// would cost more than the job: the caller takes part, so a pool of n workers
// runs n + 1 parts at once. One job at a time; run() may be called from any
// thread.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }
  // Runs fn(0) .. fn(count - 1) and returns when all have finished.
  void run(unsigned count, const std::function<void(unsigned)>& fn);

 private:
  void work();
  bool take_part(std::unique_lock<std::mutex>& lock);

  std::mutex job_mutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  unsigned next_ = 0;
  unsigned count_ = 0;
  unsigned unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace qv
