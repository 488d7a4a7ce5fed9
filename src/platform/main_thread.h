#pragma once

// The main thread, where the windows live, as every other thread reaches it.
// The platform's event loop carries it (linux/: GLib's default main context).

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace qv {

// Runs `fn` on the main thread's loop: at once when called there while the loop
// owns its context, else as soon as the loop gets to it. Everything that
// touches the windows from another thread goes through here.
void run_on_main(std::function<void()> fn);

// Queues `fn` for a later turn of the main loop, even when called on the main thread.
void post_to_main(std::function<void()> fn);

// For the main thread after its loop has ended: runs what other threads send to
// the main thread until `done` answers true or `deadline` passes; true when
// `done` did. The main thread holds the loop's context meanwhile, so that what
// is sent runs here and never on the sender's own thread.
bool serve_main_until(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& done);

// Runs `fn` on the main thread and waits for its value; `if_dropped` when the
// loop drops it unrun (it has ended). Never call it from the main thread
// while the loop does not own its context.
template <class T>
T call_on_main(std::function<T()> fn, T if_dropped) {
  // Sets the value once: from fn, or from the task's end when fn never ran.
  struct Outcome {
    std::promise<T> promise;
    bool set = false;
    T fallback;
    ~Outcome() {
      if (!set) promise.set_value(std::move(fallback));
    }
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->fallback = std::move(if_dropped);
  std::future<T> result = outcome->promise.get_future();
  run_on_main([outcome, fn = std::move(fn)]() mutable {
    outcome->promise.set_value(fn());
    outcome->set = true;
  });
  outcome.reset();
  return result.get();
}

}  // namespace qv
