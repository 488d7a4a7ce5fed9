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
#include "lib/window_host.h"
#include "platform/services.h"

namespace qv {

inline constexpr std::string_view kMainWindow = "main";
// The loop's exit code that marks a restart; the process itself ends with 0.
inline constexpr int kRestartExitCode = 2147483647;

// The framework's windows by label, from any thread.
class ShellWindows final : public WindowHost {
 public:
  ShellWindows(std::shared_ptr<fw::AppRemote> remote, GlobalShortcuts* shortcuts)
      : remote_(std::move(remote)), shortcuts_(shortcuts) {}
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> build_window(const WindowOptions& options,
                                                WindowEvents events) override;
  std::expected<void, std::string> close_window(std::string_view label) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> reload_or_build_window(const WindowOptions& options) override;

 private:
  std::shared_ptr<fw::AppRemote> remote_;
  GlobalShortcuts* shortcuts_;  // for the time of the last shortcut press
};

// The application as commands and handlers see it; usable from any thread.
// `platform` outlives the shell.
class Shell final : public AppHandle {
 public:
  Shell(std::shared_ptr<fw::AppRemote> remote, PlatformServices& platform)
      : remote_(remote), platform_(&platform), windows_(remote, platform.shortcuts) {}
  bool emit(std::string_view event, std::string payload_json) override;
  void show_main_window() override;
  void request_restart() override;
  WindowHost* windows() override { return &windows_; }
  bool restart_requested() const { return restart_requested_.load(); }
  fw::AppRemote& remote() { return *remote_; }
  PlatformServices& platform() const { return *platform_; }

 private:
  std::shared_ptr<fw::AppRemote> remote_;
  PlatformServices* platform_;
  ShellWindows windows_;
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
