#pragma once

// Naming the window the user works in: the window at a point, and the
// foreground window.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.h"
#include "lib/window_stack.h"
#include "platform/window_lookup.h"

namespace qv {

inline constexpr std::string_view kUnknownAppName = "Unknown";

// A screen coordinate from the page: nearest integer (halves away from zero),
// clamped to 32 bits, NaN giving 0.
int32_t point_coordinate(double v);

// The program name of an executable path: its file name less a trailing ".exe"
// or ".EXE"; empty when nothing is left.
std::string app_name_from_executable(std::string_view path);

// The screen's windows now, topmost first, as the privacy block judges them:
// each by the names its application goes by (its executable's program name,
// as the window-at-point lookup gives it, and what the window system calls
// it); the program's own marked so, and those of them outside the window
// manager as the overlay (the program's menus and tooltips with it: small, and
// left out like it, they hide no part of another window).
WindowStack read_window_stack(WindowLookup& windows);

CommandResult get_window_at_point(WindowLookup& windows, double x, double y);
CommandResult get_active_window_info(WindowLookup& windows);

}  // namespace qv
