#pragma once

// Stand-ins for the running application, for tests of command bodies.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command.h"

namespace qv::test {

// Records what commands asked of the application.
class FakeAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
    bool operator==(const Event&) const = default;
  };

  bool emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return emit_result_;
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++show_main_window_calls_;
  }

  // What emit answers from now on.
  void set_emit_result(bool ok) {
    std::lock_guard lock(mutex_);
    emit_result_ = ok;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int show_main_window_calls() const {
    std::lock_guard lock(mutex_);
    return show_main_window_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int show_main_window_calls_ = 0;
  bool emit_result_ = true;
};

// Collects the messages sent on one channel; can be told that its page is gone.
class FakeChannel : public Channel {
 public:
  bool send(std::string json_text) override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    messages_.push_back(std::move(json_text));
    return true;
  }

  void set_gone(bool gone) {
    std::lock_guard lock(mutex_);
    gone_ = gone;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  bool gone_ = false;
};

}  // namespace qv::test
