#pragma once

// Windows and a shortcut service held in memory, for the overlay's tests.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/window_host.h"
#include "platform/global_shortcuts.h"
#include "support/fakes.h"

namespace qv::test {

class FakeWindows : public WindowHost {
 public:
  std::optional<std::string> build_error, show_error, focus_error, close_error;

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  std::expected<void, std::string> build_window(const WindowSpec& spec,
                                                std::function<void()> on_destroyed) override {
    std::lock_guard lock(mutex_);
    requests_.push_back("build " + spec.label);
    if (build_error) return std::unexpected(*build_error);
    if (windows_.contains(spec.label)) return std::unexpected(std::string("label taken"));
    windows_[spec.label] = std::move(on_destroyed);
    built_.push_back(spec);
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
      destroyed = std::move(it->second);
      windows_.erase(it);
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

  // A window that some earlier opening left behind.
  void add(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_[label] = nullptr;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<WindowSpec> built() {
    std::lock_guard lock(mutex_);
    return built_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::function<void()>> windows_;
  std::vector<std::string> requests_;
  std::vector<WindowSpec> built_;
};

class FakeShortcuts : public GlobalShortcuts {
 public:
  std::optional<std::string> register_error, unregister_error;
  std::vector<Accelerator> registered;
  std::vector<ShortcutHandler> handlers;
  int unregister_calls = 0;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                     ShortcutHandler handler) override {
    if (register_error) return std::unexpected(*register_error);
    registered.push_back(accelerator);
    handlers.push_back(std::move(handler));
    return {};
  }
  std::expected<void, std::string> unregister_all() override {
    ++unregister_calls;
    if (unregister_error) return std::unexpected(*unregister_error);
    registered.clear();
    handlers.clear();
    return {};
  }
};

class OverlayApp : public FakeAppHandle {
 public:
  FakeWindows window_host;
  FakeShortcuts shortcut_service;
  WindowHost* windows() override { return &window_host; }
  GlobalShortcuts* shortcuts() override { return &shortcut_service; }
};

}  // namespace qv::test
