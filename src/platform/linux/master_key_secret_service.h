#pragma once

#include <optional>

#include "platform/protected_format.h"

namespace qv {

// The master key kept in the Secret Service. Only a service that answers
// without prompting counts: a locked collection or item, or no default
// collection, gives none, and so does a missing session bus. With `create`,
// a missing key is made and stored in the default collection first.
std::optional<MasterKey> secret_service_master_key(bool create);

}  // namespace qv
