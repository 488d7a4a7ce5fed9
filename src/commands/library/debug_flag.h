#pragma once

// The process-wide debug switch of the analysis; memory only, off at start.

#include "lib/app_state.h"
#include "lib/command.h"

namespace qv {

CommandResult get_debug_mode(AppState& state);
// Answers the value after the switch.
CommandResult toggle_debug_mode(AppState& state);

}  // namespace qv
