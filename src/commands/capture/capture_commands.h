#pragma once

#include "lib/command_registry.h"

namespace qv {

// capture_screen, get_cached_screenshot, get_cached_window_info,
// set_cursor_hidden, get_window_at_point, get_active_window_info
void add_capture_commands(CommandTable& table);

}  // namespace qv
