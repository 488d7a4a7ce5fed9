#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace qv {

struct IdTokenCache {
  std::string token;
  uint64_t expires_at = 0;  // Unix seconds
};

// The sign-in session; each part behind its own lock.
struct AuthState {
  Guarded<std::optional<std::string>> refresh_token;
  Guarded<std::optional<std::string>> email;
  Guarded<std::optional<IdTokenCache>> id_token_cache;
};

}  // namespace qv
