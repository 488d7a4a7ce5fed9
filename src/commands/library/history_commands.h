#pragma once

#include "lib/command_registry.h"

namespace qv {

// save_history_entry, get_history, get_history_entry, clear_history
// (asynchronous), sharing one store.
void add_history_commands(CommandTable& table);

}  // namespace qv
