/*
 * Checks the life of the pool's workers: they are used again, they end when idle, and shutdown and
 * stop reach them. Tasks and tests signal each other through atomics, and eventually() polls for
 * states that the pool reaches on its own threads.
 */
#include "lib/task_pool.h"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/stop_scope.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Waits up to five seconds for `condition`.
template <class F>
bool eventually(F condition) {
  // Sleeps only while the condition is false, so a condition that already holds costs nothing.
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

TEST(TaskPool, AnIdleWorkerTakesTheNextTask) {
  TaskPool pool;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&] { ++finished; });
    // Waiting for the count alone is not enough: the task raises it before its worker is idle
    // again, and a spawn in between could start a second worker.
    ASSERT_TRUE(eventually([&] { return finished == i + 1 && pool.idle_count() == 1; }));
  }
  EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(TaskPool, IdleWorkersEnd) {
  // Workers end after 20 ms without work, so the count can be seen to fall to 0.
  TaskPool pool(20ms);
  std::atomic<bool> ran = false;
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran && pool.worker_count() == 0; }));
}

TEST(TaskPool, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  TaskPool pool;
  std::atomic<bool> started = false;
  std::atomic<bool> release = false;
  std::atomic<bool> ran_late = false;
  pool.spawn([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // A blocked task outlasts a short grace period.
  EXPECT_FALSE(pool.shutdown(50ms));
  // Spawned while the first task still blocks, so both the refusal and the wait for the running
  // task are tested.
  pool.spawn([&] { ran_late = true; });  // refused after shutdown
  release = true;
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_EQ(pool.worker_count(), 0u);
  EXPECT_FALSE(ran_late);
}

TEST(TaskPool, StopAsksTheRunningTasksToStopThroughTheirToken) {
  TaskPool pool;
  std::atomic<bool> started = false;
  std::atomic<bool> saw_stop = false;
  pool.spawn([&] {
    // Taken inside the task, where the current token is the one that the pool can stop.
    const std::stop_token token = current_stop_token();
    started = true;
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    saw_stop = true;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // The task is running but must not have seen a stop before stop() is called.
  EXPECT_FALSE(saw_stop);
  pool.stop();
  EXPECT_TRUE(pool.wait(5s));
  EXPECT_TRUE(saw_stop);
  // Outside a task nothing can stop the thread's work.
  EXPECT_FALSE(current_stop_token().stop_possible());
}

}  // namespace
}  // namespace qv
