#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv {

// Hands an address to the desktop's default handler for it (the browser for
// web addresses), without choosing a program.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // The failure is the desktop's description of it.
  virtual std::expected<void, std::string> open(std::string_view url) const = 0;
};

}  // namespace qv
