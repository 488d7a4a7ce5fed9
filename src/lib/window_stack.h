#pragma once

// The windows on the screen as they were when the overlay froze it, and what
// of them shows inside an area of the frozen picture.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A rectangle of the screen in pixels of the root window; right and bottom
// lie just outside it.
struct ScreenRect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const ScreenRect&) const = default;
};

struct FrozenWindow {
  ScreenRect rect;
  // What the privacy block list is asked of: the program name of its
  // executable and what the window system calls its application.
  std::vector<std::string> app_names;
  bool own = false;      // the program's: it covers what lies beneath, and is never named
  bool overlay = false;  // the overlay itself, which shows the frozen picture: left out
  bool operator==(const FrozenWindow&) const = default;
};

// Topmost first.
using WindowStack = std::vector<FrozenWindow>;

// The names of every application other than the program of which a part
// shows inside `area`: of each window, what the windows above it leave
// uncovered. Topmost window first.
std::vector<std::string> app_names_shown_in(const WindowStack& stack, ScreenRect area);

// The stack of one freeze, read beside the capture of its picture: whoever
// needs it waits until it is there.
class FrozenWindows {
 public:
  // Once; later calls change nothing. None: the windows could not be read.
  void settle(std::optional<WindowStack> stack) {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      stack_ = std::move(stack);
    }
    changed_.notify_all();
  }

  // The stack once settled; none when it could not be read or did not come
  // within `timeout`.
  std::optional<WindowStack> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return settled_; })) return std::nullopt;
    return stack_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::optional<WindowStack> stack_;
};

}  // namespace qv
