#pragma once

// The overlay window's commands and the capture shortcut's commands.

#include <string_view>

#include "lib/command.h"
#include "lib/command_registry.h"

namespace qv {

CommandResult show_overlay(AppHandle* app);
CommandResult close_overlay(AppState& state, AppHandle* app, std::string_view calling_window);
CommandResult open_overlay(const CallContext& ctx);
CommandResult get_overlay_screen_origin(AppState& state);
CommandResult get_overlay_fullscreen_space(AppState& state);

CommandResult get_shortcut();
CommandResult set_shortcut(std::string_view shortcut);
CommandResult register_shortcut(const CallContext& ctx, std::string_view shortcut);

// show_overlay, close_overlay, open_overlay, get_overlay_screen_origin,
// get_overlay_fullscreen_space, get_shortcut, set_shortcut, register_shortcut
void add_overlay_commands(CommandTable& table);

}  // namespace qv
