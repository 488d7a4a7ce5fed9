#pragma once

// Where the framework and the command library meet: a page's call of one of
// the program's commands becomes a CallContext, and the command's answer goes
// back through the framework's responder.

#include "framework/call.h"
#include "lib/command.h"

namespace qv {

// The context of `call` with what lives as long as the program: the state,
// the application handle and the platform's services.
CallContext call_context(fw::ProgramCall call, AppState& state, AppHandle& app,
                         PlatformServices& platform);

// A command's answers, tree or text, handed to the framework's responder.
Responder command_responder(fw::Responder respond);

}  // namespace qv
