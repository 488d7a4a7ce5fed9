#pragma once

#include "lib/command_registry.h"

namespace qv {

// The provider-key, settings, debug-flag and permission commands; all of them
// run as tasks of their own.
void add_library_commands(CommandTable& table);

}  // namespace qv
