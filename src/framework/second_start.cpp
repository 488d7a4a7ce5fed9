#include "framework/second_start.h"

#include <cstdlib>

#include "base/log.h"

namespace qv::fw {

SecondStartWatch::SecondStartWatch(std::chrono::milliseconds patience, std::string give_up_line)
    : cancellable_(g_cancellable_new()), give_up_line_(std::move(give_up_line)) {
  thread_ = std::thread(
      [this, deadline = std::chrono::steady_clock::now() + patience] { watch(deadline); });
}

SecondStartWatch::~SecondStartWatch() {
  dismiss();
  thread_.join();
}

void SecondStartWatch::dismiss() {
  {
    std::lock_guard lock(mutex_);
    dismissed_ = true;
  }
  wake_.notify_all();
}

std::expected<Registration, std::string> SecondStartWatch::register_app(GApplication* app) {
  GError* raw = nullptr;
  const bool registered = g_application_register(app, cancellable_.get(), &raw);
  GErrorPtr error(raw);
  if (!registered) {
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      return Registration::kNoAnswer;
    return std::unexpected(std::string(error ? error->message : "unknown failure"));
  }
  if (!g_application_get_is_remote(app)) {
    dismiss();
    return Registration::kRegistered;
  }
  {
    std::lock_guard lock(mutex_);
    handing_over_ = true;
  }
  wake_.notify_all();
  return Registration::kRegistered;
}

void SecondStartWatch::watch(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (wake_.wait_until(lock, deadline, [this] { return dismissed_; })) return;
  // A registration still waiting for the first instance returns at once.
  g_cancellable_cancel(cancellable_.get());
  // One that got its answer just in time goes on to hand over, which GLib
  // waits for without end and cannot call off: past the deadline that ends the
  // process. A second start holds nothing yet: no window, no file, no shortcut.
  wake_.wait(lock, [this] { return dismissed_ || handing_over_; });
  if (dismissed_) return;
  log_line(give_up_line_);
  std::_Exit(1);
}

}  // namespace qv::fw
