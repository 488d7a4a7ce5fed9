#pragma once

// The small settings files of the data folder. Nothing is held in memory:
// every get reads its file, every set writes it at once. A missing, unreadable,
// non-UTF-8, blank or out-of-range file reads as the setting's default.

#include <string_view>

#include "lib/command.h"

namespace qv {

CommandResult get_language();
CommandResult set_language(std::string_view language);
CommandResult get_draw_mode();
CommandResult set_draw_mode(std::string_view mode);
CommandResult get_last_draw_mode();
CommandResult set_last_draw_mode(std::string_view mode);
CommandResult get_onboarding_done();
CommandResult set_onboarding_done();

}  // namespace qv
