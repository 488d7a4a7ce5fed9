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
#include <string_view>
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

// Writes `line` on standard error unless dismissed within `patience`, and
// ends the hand-over by closing the session bus: GLib's hand-over to the first
// instance waits without end and cannot be called off. Should the main thread
// not come back within 2 s, ends the process. Only for a start that holds
// nothing yet.
class HandOverDeadline {
 public:
  HandOverDeadline(std::chrono::milliseconds patience, std::string line);
  ~HandOverDeadline();
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;

  void dismiss();
  // Whether the patience ran out.
  bool expired();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dismissed_ = false;
  bool expired_ = false;
  std::thread thread_;
};

// What a start that gave up on the first instance tells the user; the link it
// carried is mentioned only when there was one, and never shown.
struct GiveUpNotice {
  std::string title, text;
};
GiveUpNotice give_up_notice(std::string_view product_name, bool carried_link);

// A small dialog with the notice, until the user closes it. Main thread.
void show_give_up_notice(const GiveUpNotice& notice);

}  // namespace qv::fw
