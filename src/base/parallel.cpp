/*
 * Runs the numbered parts of a job on several threads, the calling thread among them, either on
 * fresh threads or on those a WorkerPool keeps. In the pool, run() publishes the job and its
 * counters under mutex_, then run() and the workers claim parts through take_part() until none is
 * left. The last part to finish wakes run(), so fn need only live as long as the call.
 */
#include "base/parallel.h"

#include <sched.h>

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

WorkerPool::WorkerPool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

// Runs the next part of the current job, if one is left; called with the lock held.
bool WorkerPool::take_part(std::unique_lock<std::mutex>& lock) {
  if (!job_ || next_ >= count_) return false;
  const unsigned part = next_++;
  // Copied under the lock, because the part itself runs without it.
  const auto* job = job_;
  lock.unlock();
  (*job)(part);
  lock.lock();
  if (--unfinished_ == 0) done_.notify_all();
  return true;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (job_ && next_ < count_); });
    if (stopping_) return;
    take_part(lock);
  }
}

void WorkerPool::run(unsigned count, const std::function<void(unsigned)>& fn) {
  if (count == 0) return;
  std::lock_guard job_lock(job_mutex_);
  std::unique_lock lock(mutex_);
  job_ = &fn;
  next_ = 0;
  count_ = count;
  unfinished_ = count;
  lock.unlock();
  if (count > 1) wake_.notify_all();
  lock.lock();
  // With no workers, the caller runs all parts here.
  while (take_part(lock)) {
  }
  done_.wait(lock, [this] { return unfinished_ == 0; });
  job_ = nullptr;
}

}  // namespace qv
