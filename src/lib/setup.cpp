/*
 * Runs the start-up steps in a fixed order on the application, its state and the shell. Only a
 * tray that cannot be created ends the setup with an error, and the capture shortcut is then not
 * registered. A failed deep-link registration is just logged.
 */
#include "lib/setup.h"

#include <fmt/format.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/log.h"
#include "commands/library/provider_keys.h"
#include "framework/process.h"
#include "lib/capture_shortcut.h"

namespace qv {

std::expected<void, std::string> setup_app(fw::Application& app, AppState& state, Shell& shell) {
  restore_provider_keys(state);
  restore_session(state);
  log_backend_address();
  wire_deep_links(app, state, shell);
  attach_hide_on_close(app);
  if (auto tray = create_tray(app); !tray) return tray;
  register_capture_shortcut(app, state, shell);
  return {};
}

void restore_session(AppState&) {
  // SEAM(account): restore_auth_session(state.auth_state).
}

void log_backend_address() {
  // SEAM(account): the address comes from read_backend_url.
  const auto override_url = read_trimmed_file(app_data_folder() / "backend_url");
  // Only reports the address: the text of backend_url in the data folder, or "(built-in)" when
  // there is none to read.
  log("[AUTH] backend: {}", override_url.value_or("(built-in)"));
}

void wire_deep_links(fw::Application& app, AppState&, Shell&) {
  app.deep_links().subscribe([](const std::string&) {
    // SEAM(account): handle_deep_link_urls(shell, state, payload).
  });
  auto executable = fw::current_executable();
  // An unknown program path becomes the same kind of error as a refused registration, so one log
  // line covers both.
  std::expected<void, std::string> registered =
      executable ? app.deep_links().register_scheme("quorvane", kAppIdentifier, *executable)
                 : std::expected<void, std::string>(std::unexpected(executable.error()));
  if (!registered) log("[AUTH] deep-link register failed: {}", registered.error());
}

void attach_hide_on_close(fw::Application& app) {
  // The window must exist by now; a "main" built later would not get the handler from here.
  if (app.has_window(kMainWindow)) hide_main_on_close(app);
}

std::expected<void, std::string> create_tray(fw::Application& app) {
  // The ids must match those handle_tray_menu_event compares. The handler keeps a reference to
  // app, so app must outlive the tray.
  return app.create_tray({{"show", "Show Quorvane"}, {"quit", "Quit"}},
                         [&app](std::string_view id) { handle_tray_menu_event(app, id); });
}

void register_capture_shortcut(fw::Application&, AppState& state, Shell& shell) {
  GlobalShortcuts* shortcuts = shell.shortcuts();
  // Without a shortcut service the program starts all the same, just without the shortcut.
  if (!shortcuts) return;
  register_shortcut_at_start(*shortcuts, CaptureHost{&state, &shell, shell.platform(), {}});
}

}  // namespace qv
