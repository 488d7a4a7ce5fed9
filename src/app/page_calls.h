#pragma once

// Where the framework and the command library meet: a page's call of one of
// the program's commands becomes a CallContext. The command answers through
// the responder the framework handed over (base/call_answer.h).

#include "framework/call.h"
#include "lib/command.h"

namespace qv {

// The context of `call` with what lives as long as the program: the state,
// the application handle and the platform's services.
CallContext call_context(fw::ProgramCall call, AppState& state, AppHandle& app,
                         PlatformServices& platform);

}  // namespace qv
