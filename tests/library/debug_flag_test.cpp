/*
 * Checks the two commands that read and flip the debug mode flag in AppState: their answers in
 * turn, under many threads at once, and once the flag's lock is poisoned. Each test makes its own
 * AppState, so no value carries over.
 */
#include "commands/library/debug_flag.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DebugFlag, StartsOffAndEachToggleAnswersTheNewValue) {
  AppState state;
  EXPECT_EQ(get_debug_mode(state), JsonValue(false));
  EXPECT_EQ(toggle_debug_mode(state), JsonValue(true));
  EXPECT_EQ(get_debug_mode(state), JsonValue(true));
  EXPECT_EQ(toggle_debug_mode(state), JsonValue(false));
  EXPECT_EQ(toggle_debug_mode(state), JsonValue(true));
  EXPECT_EQ(get_debug_mode(state), JsonValue(true));
}

TEST(DebugFlag, OverlappingTogglesAreAppliedOneAfterTheOther) {
  AppState state;
  constexpr int kThreads = 8;
  constexpr int kToggles = 1000;
  std::atomic<int> turned_on{0};
  // Tickets 0 to 999 each allow one toggle, so 1000 run however the threads share them. An even
  // number ends at false with 500 answers of true; a lost toggle would upset that.
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < kToggles) {
        if (toggle_debug_mode(state).value() == JsonValue(true)) ++turned_on;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(get_debug_mode(state), JsonValue(false));
  EXPECT_EQ(turned_on.load(), kToggles / 2);
}

TEST(DebugFlag, APoisonedLockIsAnsweredByBothCommands) {
  AppState state;
  // The exception leaves while the lock is held, which poisons it.
  try {
    (void)state.debug_mode.with([](bool&) -> int { throw std::runtime_error("task failed"); });
  } catch (const std::runtime_error&) {
  }
  const CommandResult lock_failure = std::unexpected(std::string(kLockFailureText));
  EXPECT_EQ(get_debug_mode(state), lock_failure);
  EXPECT_EQ(toggle_debug_mode(state), lock_failure);
}

}  // namespace
}  // namespace qv
