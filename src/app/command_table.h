#pragma once

#include <string_view>

#include "lib/command.h"
#include "lib/command_registry.h"

namespace qv {

// The program's command table, assembled from every area on first use and
// fixed from then on.
const CommandTable& command_table();

// dispatch_command with the program's command table and the default task pool.
void dispatch_command(std::string_view name, std::string_view args_json, CallContext ctx,
                      Responder respond);

}  // namespace qv
