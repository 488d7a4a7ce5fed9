#pragma once

// A private desktop for tests and benchmarks: Xvfb (display chosen with
// -displayfd) and an optional openbox from the X11 harness, a private D-Bus
// session, and HOME and the XDG folders in a temporary folder. Everything it
// starts keeps to its home, not the host's. Child processes get it
// through env(); apply() points this process at it too; bench/desktop_session
// hands it to a shell.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/x11_harness.h"

namespace qv::test {

using Env = std::map<std::string, std::string>;

// A child process, stopped (TERM, then KILL) when the object goes.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;
    Env env;  // the whole environment of the child
    std::optional<std::filesystem::path> stdout_file;
    std::optional<std::filesystem::path> stderr_file;
    std::vector<int> keep_fds;  // inherited descriptors besides 0, 1, 2
  };
  explicit Process(const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code (128 + signal for a signal); none when still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// This process's environment as a map.
Env current_env();

int free_tcp_port();

// The mount points inside a folder, as /proc/mounts lists them.
std::vector<std::string> mounts_under(const std::filesystem::path& folder);

// Polls `ready` until it answers true or the time is up.
bool wait_for(std::chrono::milliseconds timeout, const std::function<bool()>& ready);

class Desktop {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    bool window_manager = true;
  };
  Desktop();
  explicit Desktop(const Options& options);
  ~Desktop();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_folder() const;  // the program's data folder
  std::filesystem::path artifacts_folder() const;

  // The host's variables that a program of this desktop must not see.
  static constexpr std::array<const char*, 2> kHostOnly{"WAYLAND_DISPLAY",
                                                        "WEBKIT_INSPECTOR_SERVER"};
  // The variables the desktop sets: display, bus, home and XDG folders.
  Env own_env() const;
  // The environment for a program of this desktop.
  Env env() const;
  // Points this process at the desktop (for GTK in the test itself).
  void apply();
  // Keeps a picture of the screen under the build's test-artifacts folder.
  void screenshot(const std::string& name) const;

 private:
  Options options_;
  TempDir home_;
  std::string display_;
  std::string bus_address_;
  std::optional<XvfbServer> xvfb_;
  std::unique_ptr<Process> bus_;
  std::optional<Openbox> wm_;
};

}  // namespace qv::test
