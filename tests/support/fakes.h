#pragma once

// Stand-ins for the running application, for tests of command bodies.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/command.h"
#include "lib/window_host.h"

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

// Windows held in memory: records each request in order; each kind of
// request can be made to fail.
class FakeWindows : public WindowHost {
 public:
  std::optional<std::string> build_error, show_error, focus_error, close_error;
  // Fails only the builds of windows that would show the screen beneath them.
  std::optional<std::string> frozen_screen_error;

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  std::expected<void, std::string> build_window(const WindowOptions& window,
                                                WindowEvents events) override {
    std::lock_guard lock(mutex_);
    requests_.push_back("build " + window.label);
    if (build_error) return std::unexpected(*build_error);
    if (frozen_screen_error && window.frozen_screen_veil)
      return std::unexpected(*frozen_screen_error);
    if (windows_.contains(window.label)) return std::unexpected(std::string("label taken"));
    windows_[window.label] = std::move(events);
    built_.push_back(window);
    return {};
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back("close " + std::string(label));
      if (close_error) return std::unexpected(*close_error);
      auto it = windows_.find(std::string(label));
      if (it == windows_.end()) return {};
      destroyed = std::move(it->second.destroyed);
      windows_.erase(it);
      // A closed window lets go of the screen it was given, as a real one does.
      for (WindowOptions& window : built_)
        if (window.label == label) window.frozen_screen_pixels.reset();
    }
    if (destroyed) destroyed();
    return {};
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    requests_.push_back("show " + std::string(label));
    if (show_error) return std::unexpected(*show_error);
    return {};
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    requests_.push_back("focus " + std::string(label));
    if (focus_error) return std::unexpected(*focus_error);
    return {};
  }
  std::expected<void, std::string> reload_or_build_window(const WindowOptions& window) override {
    std::lock_guard lock(mutex_);
    if (windows_.contains(window.label)) {
      requests_.push_back("reload " + window.label);
      requests_.push_back("present " + window.label);
      return {};
    }
    requests_.push_back("build " + window.label);
    if (build_error) return std::unexpected(*build_error);
    windows_[window.label] = {};
    built_.push_back(window);
    return {};
  }

  // A window that some earlier opening left behind.
  void add(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_[label] = {};
  }
  // The window takes the keyboard focus, as the event loop tells it.
  void focus_taken(const std::string& label) {
    std::function<void()> focused;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      focused = it->second.focused;
    }
    if (focused) focused();
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<WindowOptions> built() {
    std::lock_guard lock(mutex_);
    return built_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, WindowEvents> windows_;
  std::vector<std::string> requests_;
  std::vector<WindowOptions> built_;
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
