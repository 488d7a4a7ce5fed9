#pragma once

#include "lib/command_registry.h"

namespace qv {

// save_history_entry, get_history, clear_history (asynchronous), sharing one store.
void add_history_commands(CommandTable& table);

}  // namespace qv
