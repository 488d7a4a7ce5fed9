#pragma once

// Neither permission is gated on this platform: the answers are fixed, and
// nothing is opened or asked.

#include "lib/command.h"

namespace qv {

CommandResult check_accessibility_permission();
CommandResult open_accessibility_settings();
CommandResult check_screen_recording_permission();
CommandResult request_screen_recording_permission();
CommandResult open_screen_recording_settings();

}  // namespace qv
