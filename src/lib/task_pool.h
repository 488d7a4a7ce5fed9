#pragma once

// Runs tasks on worker threads. A task may block for minutes (an analysis
// waiting on the network); it never holds up another task, because a task that
// finds no idle worker gets a new thread. Idle workers end after a while.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace qv {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Shuts down with a short grace period.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts `task` soon on a worker thread; after stop() it is dropped. While it
  // runs, the thread's current stop token (base/stop_scope.h) is the pool's.
  void spawn(std::function<void()> task);

  // Takes no more tasks, drops those not yet started and requests a stop of the
  // running ones through their stop token. Returns at once.
  void stop();

  // Waits up to `timeout` for every worker to end; true when none is left.
  bool wait(std::chrono::milliseconds timeout);

  // stop(), then wait(grace). A task still blocked after that keeps its thread
  // until it ends or the process exits.
  bool shutdown(std::chrono::milliseconds grace);

  // Workers alive now (running or idle).
  size_t worker_count() const;
  // Workers waiting for a task.
  size_t idle_count() const;

  // The state the workers share with the pool (defined in task_pool.cpp).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's pool for asynchronous commands and spawned tasks.
TaskPool& default_task_pool();

}  // namespace qv
