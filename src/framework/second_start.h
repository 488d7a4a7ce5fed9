#pragma once

// A start that finds the program already running hands its arguments to the
// first instance over the session bus and ends. A first instance that holds
// its bus name but no longer answers would hold such a start for the bus's
// own time-out (25 s), or without end while the arguments are handed over; it
// gives up after `patience` instead.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>

#include "framework/gobject_ptr.h"

namespace qv::fw {

enum class Registration {
  kRegistered,  // first instance, second start, or no session bus
  kNoAnswer,    // another instance owns the name and did not answer in time
};

class SecondStartWatch {
 public:
  // `give_up_line` is logged when a hand-over outlives `patience`.
  SecondStartWatch(std::chrono::milliseconds patience, std::string give_up_line);
  ~SecondStartWatch();
  SecondStartWatch(const SecondStartWatch&) = delete;
  SecondStartWatch& operator=(const SecondStartWatch&) = delete;

  // g_application_register within the patience. The error is GLib's message.
  std::expected<Registration, std::string> register_app(GApplication* app);

  // A first instance has nothing to wait for.
  void dismiss();

 private:
  void watch(std::chrono::steady_clock::time_point deadline);

  GObjectPtr<GCancellable> cancellable_;
  std::string give_up_line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dismissed_ = false;
  bool handing_over_ = false;  // past registration: only ending the process stops it
  std::thread thread_;
};

}  // namespace qv::fw
