#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Seals small secrets (provider keys, the refresh token) so that only the
// current user can open them again.
class UserProtection {
 public:
  virtual ~UserProtection() = default;

  // The sealed form of `plain`, or the reason it could not be sealed. Never
  // gives the plain bytes back as a fallback.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) const = 0;

  // The bytes sealed by `protect` for this user; none for anything else
  // (plain text, damaged content, another user's or a lost key).
  virtual std::optional<std::string> unprotect(std::string_view sealed) const = 0;
};

}  // namespace qv
