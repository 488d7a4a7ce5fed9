/*
 * Reads or flips the shared debug flag, answering its value as JSON.
 */
#include "commands/library/debug_flag.h"

namespace qv {

CommandResult get_debug_mode(AppState& state) {
  auto value = state.debug_mode.get();
  if (!value) return std::unexpected(std::string(kLockFailureText));
  return JsonValue(*value);
}

CommandResult toggle_debug_mode(AppState& state) {
  // Flips and reads in one access, so concurrent toggles are not lost.
  auto value = state.debug_mode.with([](bool& on) { return on = !on; });
  if (!value) return std::unexpected(std::string(kLockFailureText));
  return JsonValue(*value);
}

}  // namespace qv
