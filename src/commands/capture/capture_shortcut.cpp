#include "commands/capture/capture_shortcut.h"

#include "base/data_folder.h"
#include "base/files.h"
#include "base/log.h"
#include "base/trace.h"
#include "lib/accelerator.h"

namespace qv {

namespace {

enum class PressStep { open, close, none };

// A press toggles whether the overlay counts as open. An opening under way is
// only told the outcome: it builds its window, or closes the one it built,
// once it gets there.
PressStep press(OverlayOpen& overlay) {
  if (overlay.open) {
    overlay.open = false;
    return overlay.opening ? PressStep::none : PressStep::close;
  }
  if (overlay.opening) {
    overlay.open = true;
    return PressStep::none;
  }
  claim_opening(overlay);
  return PressStep::open;
}

}  // namespace

void on_capture_shortcut(const CaptureHost& host, ShortcutState state) {
  if (state != ShortcutState::kPressed || !host.state) return;
  auto step = host.state->overlay_open.with(press);
  if (!step) {
    // Only a task that failed inside this lock leaves it so; nothing to toggle.
    log("[Quorvane] capture shortcut: {}", step.error().text());
    return;
  }
  if (*step == PressStep::open) {
    trace("press seen");
    open_claimed_overlay_task(host);
  } else if (*step == PressStep::close) {
    if (WindowHost* windows = host.app ? host.app->windows() : nullptr) {
      if (windows->has_window(kOverlayLabel)) (void)windows->close_window(kOverlayLabel);
    }
  }
  // Before the keys pressed after this one go on (see GlobalShortcuts).
  follow_escape(host);
}

ShortcutHandler capture_shortcut_handler(CaptureHost host) {
  return [host = std::move(host)](const Accelerator&, ShortcutState state) {
    on_capture_shortcut(host, state);
  };
}

std::string read_stored_shortcut() {
  return read_trimmed_file(app_data_path() / kShortcutFile).value_or("");
}

void register_shortcut_at_start(GlobalShortcuts& shortcuts, CaptureHost host) {
  std::string text = read_stored_shortcut();
  if (text.empty()) text = kDefaultShortcut;
  auto accelerator = parse_accelerator(text);
  if (!accelerator) {
    log("[Quorvane] capture shortcut \"{}\" not registered: {}", text, accelerator.error());
    return;
  }
  if (auto registered =
          shortcuts.register_shortcut(*accelerator, capture_shortcut_handler(std::move(host)));
      !registered) {
    log("[Quorvane] capture shortcut \"{}\" not registered: {}", text, registered.error());
  }
}

}  // namespace qv
