/*
 * Passes the commands' requests on through the remote, and holds what the window and tray handlers
 * do to the application. Closing "main" only hides it, so the tray's "show" can bring the same
 * window back.
 */
#include "lib/shell.h"

#include <cctype>

namespace qv {

bool Shell::emit(std::string_view event, std::string payload_json) {
  return remote_->emit(event, std::move(payload_json));
}

void Shell::show_main_window() {
  remote_->with_app([](fw::Application& app) { qv::show_main_window(app); });
}

void Shell::request_restart() {
  // Set before the exit is requested, so code that runs once the loop ends already finds it true.
  restart_requested_.store(true);
  remote_->exit(kRestartExitCode);
}

void show_main_window(fw::Application& app) {
  if (!app.has_window(kMainWindow)) return;
  app.show_window(kMainWindow);
  app.focus_window(kMainWindow);
}

void hide_main_on_close(fw::Application& app) {
  app.set_close_request_handler(kMainWindow, [&app] {
    app.hide_window(kMainWindow);
    return true;
  });
}

void handle_tray_menu_event(fw::Application& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    std::string scheme;
    for (char c : arg.substr(0, 9))
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "quorvane:") continue;  // a sign-in link is used once, never again
    out.push_back(arg);
  }
  return out;
}

}  // namespace qv
