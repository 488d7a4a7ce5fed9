#pragma once

// The program's own start-up work, run once on the main thread after "main"
// exists and before any page call is handled. One function per step, in order.

#include <expected>
#include <string>

#include "app/shell.h"
#include "framework/application.h"
#include "lib/app_state.h"

namespace qv {

std::expected<void, std::string> setup_app(fw::Application& app, AppState& state, Shell& shell);

// The steps (the provider keys are the library's restore_provider_keys).
// The data and key folders made private, the temporaries of killed writes removed.
void tidy_folders();
std::expected<void, std::string> restore_session(AppState& state, const UserProtection& protection);
void log_backend_address();
void wire_deep_links(fw::Application& app, AppState& state, Shell& shell);
void attach_hide_on_close(fw::Application& app);
std::expected<void, std::string> create_tray(fw::Application& app);
void register_capture_shortcut(fw::Application& app, AppState& state, Shell& shell);

}  // namespace qv
