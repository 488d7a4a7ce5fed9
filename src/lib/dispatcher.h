#pragma once

// Routes each page call of the program's own commands to its wrapper and
// answers it exactly once.

#include <string_view>

#include "base/call_texts.h"
#include "lib/command.h"
#include "lib/command_registry.h"
#include "lib/task_pool.h"

namespace qv {

// Looks `name` up byte-exact. Unknown: answers "Command <name> not found" and
// runs nothing. Synchronous: runs the wrapper here and answers before returning.
// Asynchronous: hands the call to `pool` and returns at once. A wrapper that
// throws is answered with an error text, never left unanswered.
void dispatch_command(const CommandTable& table, TaskPool& pool, std::string_view name,
                      std::string_view args_json, CallContext ctx, Responder respond);

}  // namespace qv
