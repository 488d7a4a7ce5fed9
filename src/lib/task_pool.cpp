#include "lib/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/stop_scope.h"

namespace qv {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // a task arrived, or shutdown
  std::condition_variable finished;  // a worker ended
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
  size_t workers = 0;
  bool stopping = false;
  std::stop_source stop;  // requested by stop(); each task runs under its token
  std::chrono::milliseconds idle_timeout{0};
};

namespace {

// Owns its share of the state, so it stays valid for a worker that outlives the pool.
void worker_loop(std::shared_ptr<TaskPool::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    ++shared->idle;
    bool woke = shared->wake.wait_for(lock, shared->idle_timeout,
                                      [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (!woke || shared->stopping) break;
    std::function<void()> task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      const StopScope scope(shared->stop.get_token());
      task();
    } catch (...) {
      // A task answers its own failures; nothing may end the worker.
    }
    task = nullptr;
    lock.lock();
  }
  --shared->workers;
  shared->finished.notify_all();
}

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_timeout) : shared_(std::make_shared<Shared>()) {
  shared_->idle_timeout = idle_timeout;
}

TaskPool::~TaskPool() {
  shutdown(std::chrono::seconds(2));
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(task));
  // Every queued task needs a worker of its own: a busy worker may stay busy for minutes.
  if (shared_->idle >= shared_->queue.size()) {
    shared_->wake.notify_one();
    return;
  }
  ++shared_->workers;
  try {
    std::thread(worker_loop, shared_).detach();
  } catch (...) {
    --shared_->workers;
    throw;
  }
}

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
    shared_->wake.notify_all();
  }
  // Outside the lock: a stop callback may take locks of its own.
  shared_->stop.request_stop();
  dropped.clear();
}

bool TaskPool::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->finished.wait_for(lock, timeout, [&] { return shared_->workers == 0; });
}

bool TaskPool::shutdown(std::chrono::milliseconds grace) {
  stop();
  return wait(grace);
}

size_t TaskPool::worker_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

size_t TaskPool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

TaskPool& default_task_pool() {
  static TaskPool pool;
  return pool;
}

}  // namespace qv
