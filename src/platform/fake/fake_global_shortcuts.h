#pragma once

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace qv {

// Shortcuts held in memory: records what is registered with its handler, which
// a test then calls as a press would; each request can be made to fail.
class FakeGlobalShortcuts final : public GlobalShortcuts {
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
  // Keys are caught and let go from any thread.
  std::expected<void, std::string> catch_key(const std::string& key,
                                             std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    caught_[key] = std::move(handler);
    return {};
  }
  void release_key(const std::string& key) override {
    std::lock_guard lock(mutex_);
    caught_.erase(key);
  }
  bool catches(const std::string& key) {
    std::lock_guard lock(mutex_);
    return caught_.contains(key);
  }
  // A press of a caught key; false when it is not caught.
  bool press(const std::string& key) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = caught_.find(key);
      if (it == caught_.end()) return false;
      handler = it->second;
    }
    handler();
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::function<void()>> caught_;
};

}  // namespace qv
