#pragma once

// The text form of a global shortcut: modifier names, then one key name,
// joined by "+"; names compare without regard to case and may have blanks
// around them.

#include <expected>
#include <string>
#include <string_view>

#include "platform/global_shortcuts.h"

namespace qv {

// The combination, or why the text is not one.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// The canonical text of a combination ("Ctrl+Alt+Shift+Cmd+S" order).
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace qv
