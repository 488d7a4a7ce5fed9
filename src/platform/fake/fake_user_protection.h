#pragma once

#include <optional>
#include <string>

#include "platform/user_protection.h"

namespace qv {

// Protection for tests: the real sealed layout under an in-memory key that
// stands for one user. Two fakes with different users cannot open each
// other's content.
class FakeUserProtection final : public UserProtection {
 public:
  explicit FakeUserProtection(int user = 1);

  // Makes every protect fail with `message` (none: work again).
  void fail_protect(std::optional<std::string> message) { failure_ = std::move(message); }

  std::expected<std::string, std::string> protect(std::string_view plain) const override;
  std::optional<std::string> unprotect(std::string_view sealed) const override;

 private:
  int user_;
  std::optional<std::string> failure_;
};

}  // namespace qv
