#pragma once

#include "lib/command_registry.h"

namespace qv {

// save_custom_persona, get_custom_personas, delete_custom_persona and
// extract_document_text: the synchronous commands of the persona editor.
void add_persona_commands(CommandTable& table);

}  // namespace qv
