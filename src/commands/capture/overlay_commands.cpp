/*
 * Carries out the commands that show, close and open the overlay window, tell its page where it
 * lies, and read, save and register the capture shortcut. The overlay commands share the
 * application state with the opening task: the opening records the monitor's origin and the
 * full-screen flag, and the getters here read them back. Saving a shortcut and registering it are
 * separate steps, so a caller that wants both must call both. Commands with nothing to tell answer
 * null on success.
 */
#include "commands/capture/overlay_commands.h"

#include <fmt/format.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/unicode.h"
#include "commands/capture/capture_shortcut.h"
#include "commands/capture/overlay_window.h"
#include "lib/accelerator.h"
#include "lib/app_state.h"
#include "lib/window_host.h"
#include "platform/services.h"

namespace qv {
namespace {

constexpr std::string_view kNoShortcuts = "no global-shortcut service";

std::string lock_failure() {
  return std::string(kLockFailureText);
}

}  // namespace

// A missing overlay window counts as success, since there is nothing to show. The window is built
// invisible, so it is shown before it is given the focus.
CommandResult show_overlay(AppHandle* app) {
  WindowHost* windows = app ? app->windows() : nullptr;
  if (!windows || !windows->has_window(kOverlayLabel)) return nullptr;
  if (auto shown = windows->show_window(kOverlayLabel); !shown)
    return std::unexpected(shown.error());
  if (auto focused = windows->focus_window(kOverlayLabel); !focused)
    return std::unexpected(focused.error());
  return nullptr;
}

CommandResult close_overlay(AppState& state, AppHandle* app, std::string_view calling_window) {
  // Filled in by the lambda under the lock; it means something only when the lock was taken, so
  // the lock's result is checked first.
  std::expected<void, std::string> closed;
  // The close is only posted, so the flag's lock is held briefly.
  auto locked = state.overlay_open.with([&](OverlayOpen& overlay) {
    // During an opening the caller is a page on its way out; the flag is the
    // opening's, and its own window's going clears it.
    if (!overlay.opening) overlay.open = false;
    WindowHost* windows = app ? app->windows() : nullptr;
    // Closes the window that made the call, not the one with the overlay's label.
    closed = windows ? windows->close_window(calling_window)
                     : std::unexpected(std::string("no windows to close"));
  });
  if (!locked) return std::unexpected(lock_failure());
  if (!closed) return std::unexpected(closed.error());
  return nullptr;
}

// Answers success even when no window comes up: a failed opening is only logged, and one that
// finds the overlay open or being opened does nothing.
CommandResult open_overlay(const CallContext& ctx) {
  open_overlay_window(capture_host(ctx));
  return nullptr;
}

// The corner of the monitor chosen by the last opening, in desktop units, as an array of x and
// then y.
CommandResult get_overlay_screen_origin(AppState& state) {
  auto origin = state.overlay_screen_origin.get();
  if (!origin) return std::unexpected(lock_failure());
  return JsonValue::array({origin->x, origin->y});
}

CommandResult get_overlay_fullscreen_space(AppState& state) {
  auto flag = state.overlay_fullscreen_space.get();
  // Tests whether the lock could be read, not the flag itself; a flag of false is a valid answer.
  if (!flag) return std::unexpected(lock_failure());
  return *flag;
}

// Gives an empty text when nothing can be read, not the default shortcut that registration at
// start falls back to.
CommandResult get_shortcut() {
  return read_trimmed_file(app_data_folder() / kShortcutFile).value_or("");
}

// The text is trimmed but not parsed, and the running registration stays as it is. A blank text
// makes the next start use the default; one that does not parse leaves that start without a
// shortcut.
CommandResult set_shortcut(std::string_view shortcut) {
  if (auto written =
          write_setting_file(app_data_folder() / kShortcutFile, trim_white_space(shortcut));
      !written)
    return std::unexpected(fmt::format("Failed to save shortcut: {}", written.error()));
  return nullptr;
}

CommandResult register_shortcut(const CallContext& ctx, std::string_view shortcut) {
  // Parsed before anything is unregistered, so a text that does not parse leaves the present
  // shortcut working.
  auto accelerator = parse_accelerator(trim_white_space(shortcut));
  if (!accelerator)
    return std::unexpected(fmt::format("Invalid shortcut: {}", accelerator.error()));
  GlobalShortcuts* service = ctx.platform ? ctx.platform->shortcuts : nullptr;
  // Reported as a failure to unregister because that is the first step that needs the service.
  if (!service)
    return std::unexpected(fmt::format("Failed to unregister shortcuts: {}", kNoShortcuts));
  if (auto removed = service->unregister_all(); !removed)
    return std::unexpected(fmt::format("Failed to unregister shortcuts: {}", removed.error()));
  // The handler keeps its own copy of the host, as it is called long after this command's context
  // is gone.
  if (auto registered =
          service->register_shortcut(*accelerator, capture_shortcut_handler(capture_host(ctx)));
      !registered)
    return std::unexpected(fmt::format("Failed to register shortcut: {}", registered.error()));
  return nullptr;
}

void add_overlay_commands(CommandTable& table) {
  table.add_async("show_overlay", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    return show_overlay(ctx.app);
  });
  table.add_async("close_overlay", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    // The label comes from the call's context and not from an argument, so a page can name no
    // other window to close.
    return close_overlay(*ctx.state, ctx.app, ctx.window_label);
  });
  table.add_async("open_overlay", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    return open_overlay(ctx);
  });
  table.add_async("get_overlay_screen_origin",
                  [](const CallArgs&, const CallContext& ctx) -> CommandResult {
                    return get_overlay_screen_origin(*ctx.state);
                  });
  table.add_async("get_overlay_fullscreen_space",
                  [](const CallArgs&, const CallContext& ctx) -> CommandResult {
                    return get_overlay_fullscreen_space(*ctx.state);
                  });
  table.add_async("get_shortcut", [](const CallArgs&, const CallContext&) -> CommandResult {
    return get_shortcut();
  });
  table.add_async("set_shortcut", [](const CallArgs& args, const CallContext&) -> CommandResult {
    auto shortcut = args.text("shortcut");
    if (!shortcut) return std::unexpected(shortcut.error());
    return set_shortcut(*shortcut);
  });
  table.add_async("register_shortcut",
                  [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                    auto shortcut = args.text("shortcut");
                    if (!shortcut) return std::unexpected(shortcut.error());
                    return register_shortcut(ctx, *shortcut);
                  });
}

}  // namespace qv
