#pragma once

namespace qv {

// Marks every descriptor above the standard three close-on-exec. Safe between
// fork and exec, where it serves as a GLib child set-up: the child then starts
// with its standard streams only, whatever the parent held without the mark.
// GLib's own error pipe stays open until the exec, as it must.
void mark_above_standard_streams_close_on_exec(void* = nullptr) noexcept;

}  // namespace qv
