#pragma once

// Real X servers for tests.
//
//   XvfbServer x = XvfbServer::start(1280, 800);   // own display, chosen by Xvfb (-displayfd)
//   Openbox wm(x);                                  // when a window manager matters
//   FixtureWindow win(x, {.title = "Fixtüre", .exe_name = "fixture-app"});
//   X11ScreenCapture screens(x.display());          // services take the display name
//
// A test that uses them carries the CTest labels of its area and `x11`, and a
// TIMEOUT. Every wait here gives up after a few seconds with a test failure
// (thrown as std::runtime_error), so a broken server cannot hang the suite.
// All processes are ended when their objects go.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv::test {

// A process started by a test, ended (SIGTERM, then SIGKILL) and reaped when
// the object goes.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // set on top of this process's environment
    bool capture_stdout = false;
    bool quiet = false;  // standard error (and output unless captured) to /dev/null
    std::optional<std::pair<int, int>> pass_fd;  // (fd here, fd number in the child)
  };
  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output, without its line feed; none on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  bool running();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

class XvfbServer {
 public:
  // A fresh Xvfb with one screen of this size and depth 24.
  static XvfbServer start(unsigned width, unsigned height);
  const std::string& display() const { return display_; }  // ":N"

 private:
  XvfbServer(ChildProcess process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  ChildProcess process_;
  std::string display_;
};

// openbox on a server; returns once it manages windows. `env` is set on top of
// this process's environment (a private desktop's home, for one).
class Openbox {
 public:
  explicit Openbox(const XvfbServer& server, const std::map<std::string, std::string>& env = {});

 private:
  ChildProcess process_;
};

struct FixtureOptions {
  std::string title = "Fixture";
  std::string wm_class = "fixture.Fixture";  // "NAME.CLASS"; empty: no WM_CLASS
  std::string exe_name = "qv-fixture";       // the executable is a copy under this name
  int x = 0, y = 0;
  unsigned width = 200, height = 150;
  bool override_redirect = false;
};

// The fixture client (support/x11_fixture_client.cpp) showing one window;
// returns once its picture is on the screen.
class FixtureWindow {
 public:
  FixtureWindow(const XvfbServer& server, const FixtureOptions& options);
  // On the display named so (":N").
  FixtureWindow(const std::string& display, const FixtureOptions& options);
  unsigned long window() const { return window_; }
  pid_t pid() const { return process_->pid(); }
  // The copied executable, as /proc/PID/exe names it.
  const std::filesystem::path& executable() const { return executable_; }

 private:
  TempDir dir_;
  std::filesystem::path executable_;
  std::optional<ChildProcess> process_;
  unsigned long window_ = 0;
};

// Polls `condition` until it holds or `timeout` passes; its last answer.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The window named by the root's _NET_ACTIVE_WINDOW, 0 when none.
unsigned long active_window(const XvfbServer& server);

}  // namespace qv::test
