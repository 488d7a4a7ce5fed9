#pragma once

#include "lib/command_registry.h"

namespace qv {

// The persona editor's commands: save_custom_persona, get_custom_personas and
// delete_custom_persona (synchronous) and extract_document_text (asynchronous).
void add_persona_commands(CommandTable& table);

}  // namespace qv
