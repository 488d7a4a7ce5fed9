#pragma once

#include "lib/command_registry.h"

namespace qv {

// is_dev_build
void add_shell_commands(CommandTable& table);

}  // namespace qv
