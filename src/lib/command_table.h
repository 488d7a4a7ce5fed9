#pragma once

#include "lib/command_registry.h"

namespace qv {

// The program's command table, assembled from every area on first use and
// fixed from then on.
const CommandTable& command_table();

}  // namespace qv
