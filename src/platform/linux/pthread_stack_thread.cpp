/*
 * Runs a function to its end on a new pthread with the requested stack size while the caller
 * waits; failures to set up or start the thread come back as text.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace qv {
namespace {

void* thread_main(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

class ThreadAttr {
 public:
  ThreadAttr() { ok_ = pthread_attr_init(&attr_) == 0; }
  ~ThreadAttr() {
    if (ok_) pthread_attr_destroy(&attr_);
  }
  pthread_attr_t* get() { return ok_ ? &attr_ : nullptr; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(size_t stack_size,
                                                          std::function<void()> fn) {
  const std::string what =
      fmt::format("unable to create thread with {}MiB stack", stack_size / (1024 * 1024));
  ThreadAttr attr;
  if (!attr.get()) return std::unexpected(what + ": cannot prepare the thread");
  // The pthread calls return their error code instead of setting errno; a size below the system's
  // minimum fails here.
  if (int rc = pthread_attr_setstacksize(attr.get(), stack_size); rc != 0)
    return std::unexpected(fmt::format("{}: {}", what, std::strerror(rc)));
  pthread_t thread;
  if (int rc = pthread_create(&thread, attr.get(), thread_main, &fn); rc != 0)
    return std::unexpected(fmt::format("{}: {}", what, std::strerror(rc)));
  // The thread uses `fn` in this frame, so returning before the join would leave it a dangling
  // pointer.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qv
