/*
 * Carries window and application requests from the program to the framework's main thread.
 * Creating, reloading and looking up a window wait for the outcome; closing, showing and focusing
 * pass the request on and report success whatever becomes of the window. The free functions at the
 * end take the application directly and serve the tray, the close button and a restart.
 */
#include "app/shell.h"

#include <cctype>

#include "platform/main_thread.h"

namespace qv {

bool Shell::emit(std::string_view event, std::string payload_json) {
  return remote_->emit(event, std::move(payload_json));
}

void Shell::show_main_window() {
  remote_->with_app([](fw::Application& app) { qv::show_main_window(app); });
}

void Shell::request_restart() {
  // Set before the exit is asked for, so run() finds the flag once the loop has ended, even if the
  // loop returns another code.
  restart_requested_.store(true);
  remote_->exit(kRestartExitCode);
}

namespace {

using WindowResult = std::expected<void, std::string>;

// Runs `fn` with the application on the main thread and waits for its answer.
WindowResult with_app_waiting(const std::shared_ptr<fw::AppRemote>& remote,
                              std::function<WindowResult(fw::Application&)> fn) {
  return call_on_main<WindowResult>(
      [remote, fn = std::move(fn)]() mutable -> WindowResult {
        // Stays the answer if with_app does not run the callback.
        WindowResult out = std::unexpected(std::string("the application is not running"));
        // The callback writes to a local by reference, so it has to run before with_app returns;
        // being on the main thread already is what this counts on.
        remote->with_app([&](fw::Application& app) { out = fn(app); });
        return out;
      },
      std::unexpected(std::string("the application has ended")));
}

}  // namespace

bool ShellWindows::has_window(std::string_view label) {
  // An application that has ended answers false, just like a missing window.
  return call_on_main<bool>(
      [remote = remote_, label = std::string(label)] {
        bool found = false;
        remote->with_app([&](fw::Application& app) { found = app.has_window(label); });
        return found;
      },
      false);
}

std::expected<void, std::string> ShellWindows::build_window(const WindowOptions& options,
                                                            WindowEvents events) {
  return with_app_waiting(remote_,
                          [options, events = std::move(events)](fw::Application& app) mutable {
                            WindowResult built = app.create_window(options);
                            // A failed build returns here with no handlers set. On success they
                            // are attached within the same main-thread call.
                            if (!built) return built;
                            if (events.destroyed)
                              app.set_destroy_handler(options.label, std::move(events.destroyed));
                            if (events.focused)
                              app.set_focus_handler(options.label, std::move(events.focused));
                            return built;
                          });
}

std::expected<void, std::string> ShellWindows::reload_or_build_window(
    const WindowOptions& options) {
  // Looking for the window and acting on it share one main-thread call, so no other main-thread
  // work can close it in between. A newly built window is not focused here.
  return with_app_waiting(remote_, [options](fw::Application& app) {
    if (!app.has_window(options.label)) return app.create_window(options);
    app.reload_window(options.label);
    // A current server time: a page asked for it, later than any shortcut press.
    app.focus_window(options.label);
    return WindowResult{};
  });
}

std::expected<void, std::string> ShellWindows::close_window(std::string_view label) {
  // The callback owns a copy of the label and does not rely on the caller's view staying valid.
  remote_->with_app(
      [label = std::string(label)](fw::Application& app) { app.close_window(label); });
  return {};
}

std::expected<void, std::string> ShellWindows::show_window(std::string_view label) {
  remote_->with_app([label = std::string(label)](fw::Application& app) { app.show_window(label); });
  return {};
}

std::expected<void, std::string> ShellWindows::focus_window(std::string_view label) {
  // Read before the request is passed on, so the focus carries the shortcut press known at this
  // call; 0 stands in when there is no shortcut service.
  const uint32_t time = shortcuts_ ? shortcuts_->last_press_time() : 0;
  remote_->with_app(
      [label = std::string(label), time](fw::Application& app) { app.focus_window(label, time); });
  return {};
}

void show_main_window(fw::Application& app) {
  if (!app.has_window(kMainWindow)) return;
  // Shown before it is focused, since hide_main_on_close may have left it hidden.
  app.show_window(kMainWindow);
  app.focus_window(kMainWindow);
}

void hide_main_on_close(fw::Application& app) {
  // The window is hidden rather than closed, so show_main_window can bring the same one back.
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

// Skips argv[0], because the caller passes the executable separately, and keeps the order of the
// rest.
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
