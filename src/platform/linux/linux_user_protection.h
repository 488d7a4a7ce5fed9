#pragma once

#include <mutex>

#include "platform/user_protection.h"

namespace qv {

// AES-256-GCM under a per-user master key, kept in the Secret Service when one
// answers without prompting, else in a 0600 file under the config folder.
// Nothing is cached: every call finds its key where the content says it is.
class LinuxUserProtection final : public UserProtection {
 public:
  std::expected<std::string, std::string> protect(std::string_view plain) const override;
  std::optional<std::string> unprotect(std::string_view sealed) const override;

 private:
  // Two first writes in one process must not make two keys.
  mutable std::mutex create_mutex_;
};

}  // namespace qv
