#pragma once

// The shell's own pieces: the application handle commands see, the main
// window's visibility, the tray menu, and the two shell commands.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/application.h"
#include "lib/command.h"

namespace qv {

inline constexpr std::string_view kMainWindow = "main";
// The loop's exit code that marks a restart; the process itself ends with 0.
inline constexpr int kRestartExitCode = 2147483647;

// The application as commands and handlers see it; usable from any thread.
class Shell final : public AppHandle {
 public:
  explicit Shell(std::shared_ptr<fw::AppRemote> remote) : remote_(std::move(remote)) {}
  bool emit(std::string_view event, std::string payload_json) override;
  void show_main_window() override;
  void request_restart() override;
  bool restart_requested() const { return restart_requested_.load(); }
  fw::AppRemote& remote() { return *remote_; }

 private:
  std::shared_ptr<fw::AppRemote> remote_;
  std::atomic<bool> restart_requested_{false};
};

// Shows "main" and gives it the keyboard focus; nothing when there is no "main".
void show_main_window(fw::Application& app);

// Makes a close request of "main" hide it instead.
void hide_main_on_close(fw::Application& app);

// "show" brings "main" forward, "quit" ends the program with 0, anything else is ignored.
void handle_tray_menu_event(fw::Application& app, std::string_view id);

// What a restart passes to the new process: the arguments after the program's
// path, less our own deep links (they were handled by this process already).
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv);

}  // namespace qv
