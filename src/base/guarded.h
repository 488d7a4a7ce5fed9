#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qv {

// The one error text of a lock left unusable by a task that failed inside it.
inline constexpr std::string_view kLockFailureText =
    "poisoned lock: another task failed while holding it";

struct LockPoisoned {
  std::string_view text() const { return kLockFailureText; }
};

// A value behind its own lock. A holder that leaves with an exception poisons
// the lock for good; every later access answers LockPoisoned instead of
// touching a value that may be half updated.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn` on the value with the lock held. Keep `fn` short: no waits, no I/O.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, LockPoisoned> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(fn)(value_);
        return {};
      } else {
        return std::forward<F>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::expected<T, LockPoisoned> get() {
    return with([](T& v) { return v; });
  }

  std::expected<void, LockPoisoned> set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }

  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace qv
