#pragma once

// The capture shortcut: its handler, which opens or closes the overlay, and
// its registration at start.

#include <string>

#include "commands/capture/overlay_window.h"
#include "platform/global_shortcuts.h"

namespace qv {

inline constexpr std::string_view kDefaultShortcut = "Alt+Shift+S";
// The data folder's file that holds the user's shortcut.
inline constexpr std::string_view kShortcutFile = "shortcut";

// On a press: closes the overlay when it counts as open, else claims and
// starts an opening task. During an opening a press starts none: it only
// decides whether that opening's window is to stay. Releases change nothing.
// Callable from any thread.
void on_capture_shortcut(const CaptureHost& host, ShortcutState state);

// A handler that owns its copy of the host.
ShortcutHandler capture_shortcut_handler(CaptureHost host);

// The trimmed text of the data folder's "shortcut" file, read without creating
// the folder; empty when the file is missing, unreadable, not UTF-8 or blank.
std::string read_stored_shortcut();

// The stored shortcut (else the default), registered without unregistering
// first. A text that does not parse or cannot be registered is reported on
// standard error and the program runs on without a capture shortcut.
void register_shortcut_at_start(GlobalShortcuts& shortcuts, CaptureHost host);

}  // namespace qv
