#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace qv {

// Records the addresses it is asked to open; can be told to fail.
class FakeUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  // Every later open fails with `message` (none: succeeds again).
  void fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace qv
