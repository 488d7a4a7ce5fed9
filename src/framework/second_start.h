#pragma once

// A start that finds the program already running hands its arguments to the
// first instance over the session bus and ends. A first instance that holds
// its bus name but no longer answers would hold such a start for the bus's
// own time-out (25 s), or without end once the arguments are on their way;
// the start gives up after a patience of its own instead.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qv::fw {

enum class FirstInstance {
  kNone,          // the name is free, or there is no session bus
  kAnswering,     // another process holds the name and answers
  kNotAnswering,  // another process holds the name and left the question unanswered
};

// Asks the holder of the application id what GApplication asks it first,
// waiting at most `patience`.
FirstInstance probe_first_instance(const std::string& identifier,
                                   std::chrono::milliseconds patience);

// Gives up the application id on `bus` now, so that a program started right
// after us (a restart) becomes the first instance instead of handing over to us.
void release_name(GDBusConnection* bus, const std::string& identifier);

// Ends the process with `line` on standard error unless dismissed within
// `patience`: GLib's hand-over to the first instance waits without end and
// cannot be called off. Only for a start that holds nothing yet.
class HandOverDeadline {
 public:
  HandOverDeadline(std::chrono::milliseconds patience, std::string line);
  ~HandOverDeadline();
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;

  void dismiss();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dismissed_ = false;
  std::thread thread_;
};

}  // namespace qv::fw
