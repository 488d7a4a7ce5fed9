/*
 * Performs the start-up steps in a fixed order on one application, state and shell. Missing
 * protection, a failed session restore or a failed tray ends the set-up with an error, while a
 * failed link registration is only logged. The callbacks left behind refer to the application,
 * state and shell, which must outlive them.
 */
#include "app/setup.h"

#include <fmt/format.h>

#include "auth/deep_link.h"
#include "auth/service_urls.h"
#include "auth/session.h"
#include "base/data_folder.h"
#include "base/files.h"
#include "base/log.h"
#include "commands/capture/capture_shortcut.h"
#include "commands/library/provider_keys.h"
#include "platform/linux/master_key_file.h"
#include "platform/process.h"

namespace qv {

std::expected<void, std::string> setup_app(fw::Application& app, AppState& state, Shell& shell) {
  // The steps below and the deep-link callback dereference this pointer without a check of their
  // own.
  if (!shell.platform().protection)
    return std::unexpected(std::string("protected storage is not available"));
  const UserProtection& protection = *shell.platform().protection;
  tidy_folders();
  restore_provider_keys(state, protection);
  // Runs before wire_deep_links, so a sign-in link cannot be handled against a state that is still
  // to be restored.
  if (auto session = restore_session(state, protection); !session) return session;
  log_backend_address();
  wire_deep_links(app, state, shell);
  attach_hide_on_close(app);
  if (auto tray = create_tray(app); !tray) return tray;
  register_capture_shortcut(app, state, shell);
  return {};
}

void tidy_folders() {
  tidy_private_folder(app_data_folder());
  // Without a key file path, only the data folder is tidied.
  if (const auto key_file = master_key_file_path()) tidy_private_folder(key_file->parent_path());
}

std::expected<void, std::string> restore_session(AppState& state,
                                                 const UserProtection& protection) {
  // An unusable session lock this early is a fault of the program itself.
  if (!restore_auth_session(state.auth_state, protection))
    return std::unexpected(std::string(kLockFailureText));
  return {};
}

void log_backend_address() {
  log("[AUTH] backend: {}", read_backend_url());
}

void wire_deep_links(fw::Application& app, AppState& state, Shell& shell) {
  app.deep_links().subscribe([&state, &shell](const std::string& payload) {
    handle_deep_link_urls(shell, state, payload, *shell.platform().protection);
  });
  auto executable = current_executable();
  // An unknown executable path and a refused registration both end up in `registered`. The
  // explicit type in the second arm gives both arms of the conditional the same type.
  std::expected<void, std::string> registered =
      executable ? app.deep_links().register_scheme(app.options().product_name, "quorvane",
                                                    kAppIdentifier, *executable)
                 : std::expected<void, std::string>(std::unexpected(executable.error()));
  if (!registered) log("[AUTH] deep-link register failed: {}", registered.error());
}

void attach_hide_on_close(fw::Application& app) {
  // Does nothing when the configuration created no main window.
  if (app.has_window(kMainWindow)) hide_main_on_close(app);
}

std::expected<void, std::string> create_tray(fw::Application& app) {
  // The ids must match those handle_tray_menu_event compares with; it ignores others.
  return app.create_tray({{"show", "Show Quorvane"}, {"quit", "Quit"}},
                         [&app](std::string_view id) { handle_tray_menu_event(app, id); });
}

void register_capture_shortcut(fw::Application&, AppState& state, Shell& shell) {
  PlatformServices& platform = shell.platform();
  // Without a shortcut service, the overlay is not warmed either.
  if (!platform.shortcuts) return;
  register_shortcut_at_start(*platform.shortcuts, CaptureHost{&state, &shell, &platform, {}});
  warm_overlay_task(&platform);
}

}  // namespace qv
