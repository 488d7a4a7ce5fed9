/*
 * Checks the lock-guarded fields of AppState: their starting values, what an exception inside a
 * lock does to a field, and that updates from several threads do not get lost. Access goes through
 * get, set or with, and each can fail once the field is poisoned.
 */
#include "base/guarded.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.h"

namespace qv {
namespace {

TEST(AppState, StartsEmpty) {
  AppState state;
  EXPECT_EQ(state.api_key.get().value(), std::nullopt);
  EXPECT_EQ(state.cached_screenshot.get().value(), nullptr);
  EXPECT_EQ(state.overlay_screen_origin.get().value(), (ScreenPoint{0.0, 0.0}));
  EXPECT_EQ(state.auth_state.refresh_token.get().value(), std::nullopt);
  EXPECT_EQ(state.overlay_open.get().value(), OverlayOpen{});
  EXPECT_FALSE(state.overlay_fullscreen_space.get().value());
  EXPECT_FALSE(state.debug_mode.get().value());
}

TEST(Guarded, ATaskFailingInsideTheLockPoisonsOnlyThatField) {
  AppState state;
  std::thread task([&] {
    try {
      (void)state.debug_mode.with([](bool& flag) {
        // The value has already changed when the exception leaves the lock, so it may be half
        // updated; later reads are refused for that reason.
        flag = true;
        throw std::runtime_error("task failed");
      });
    } catch (const std::runtime_error&) {
    }
  });
  task.join();

  auto read = state.debug_mode.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), kLockFailureText);
  // Writing a new value does not clear the poison.
  EXPECT_FALSE(state.debug_mode.set(false));
  EXPECT_TRUE(state.debug_mode.poisoned());

  EXPECT_TRUE(state.api_key.set("k"));
  EXPECT_EQ(state.api_key.get().value(), "k");
  EXPECT_TRUE(state.overlay_open.set({.open = true}));
}

TEST(Guarded, ConcurrentUpdatesAreSerialised) {
  Guarded<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) (void)counter.with([](int& v) { ++v; });
    });
  for (auto& t : threads) t.join();
  // 8 threads x 1000 increments; a lost update would give less.
  EXPECT_EQ(counter.get().value(), 8000);
}

}  // namespace
}  // namespace qv
