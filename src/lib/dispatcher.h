#pragma once

#include <string_view>

#include "lib/command.h"

namespace qv {

// Answers one page call of the program's own commands, exactly once.
void dispatch_command(std::string_view name, std::string_view args_json, CallContext ctx,
                      Responder respond);

}  // namespace qv
