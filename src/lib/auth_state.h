#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace qv {

struct IdTokenCache {
  std::string token;
  uint64_t expires_at = 0;  // Unix seconds
  bool operator==(const IdTokenCache&) const = default;
};

// The sign-in session; each part behind its own lock.
struct AuthState {
  Guarded<std::optional<std::string>> refresh_token;
  Guarded<std::optional<std::string>> email;
  Guarded<std::optional<IdTokenCache>> id_token_cache;

  // Counts the sign-ins and sign-outs. A token refresh remembers the value it
  // started under and drops its result when the session has changed since, so
  // a late reply can neither revive a signed-out session nor overwrite a newer one.
  Guarded<uint64_t> generation;
  // Held by every change of the session (sign-in, sign-out, a refresh storing
  // its result) across its file writes and field updates, so the files and the
  // fields change in one piece. Never held across a network request, and taken
  // before any field lock.
  std::mutex change_mutex;
};

}  // namespace qv
