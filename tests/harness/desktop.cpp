/*
 * Gives tests a desktop apart from the host's: a temporary home, an X server, a session bus and,
 * on request, a window manager, with helpers to run and stop child processes. The Desktop
 * constructor starts the parts in the order they depend on each other, as the environment handed
 * to each is built from the display and bus address known so far. Programs get that environment
 * through env(), while apply() puts it on the test process itself. Teardown runs the other way and
 * frees leftover mounts before the home goes.
 */
#include "harness/desktop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"

extern char** environ;

namespace qv::test {
namespace {

// Reads a byte at a time so that nothing after the newline is consumed. End of file, a read error
// or the deadline returns what has come so far, so an empty result can mean that nothing was
// written.
std::string read_line_from(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms is passed, because poll takes a negative timeout as "wait forever". An
    // interrupted poll just goes round again until the deadline.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return out;
    out += c;
  }
  return out;
}

// A document portal started on the session's bus mounts itself in the
// session's runtime folder, and when it ends uncleanly the mount outlives it:
// let go of every mount under the folder so that it can be removed.
void release_mounts_under(const std::filesystem::path& folder) {
  const std::vector<std::string> points = mounts_under(folder);
  // The innermost first.
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (::umount2(it->c_str(), MNT_DETACH) == 0) continue;
    // Not root: a FUSE mount is let go by its own helper.
    try {
      // Best effort: a helper that cannot be started throws and is ignored, and one still running
      // after five seconds is stopped when the temporary Process is destroyed.
      Process::Options o;
      o.argv = {"fusermount", "-uz", *it};
      o.env = current_env();
      o.stderr_file = "/dev/null";
      Process(o).wait(std::chrono::seconds(5));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

// Starts the program at once and throws if that fails. Output files are appended to, so several
// processes can share a log.
Process::Process(const Options& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdout_file)
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (options.stderr_file)
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file->c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Without a file, stdout is discarded but stderr stays the caller's, so errors still show in the
  // test's output.
  if (!options.stdout_file) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child keeps these across exec: clear close-on-exec for the spawn only.
  for (int fd : options.keep_fds) ::fcntl(fd, F_SETFD, 0);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  // Pointers are taken only once env_strings is complete; a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that stop() reaches what it starts as well.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's pid its group id as well, which is what lets stop() signal the group as
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Done before the result is checked, so a failed start restores the flag too.
  for (int fd : options.keep_fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0)
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
  stop();
}

// The status is kept because a child can be reaped only once; later calls return the stored value.
// A timeout of zero makes a single check.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child ended by a signal reports 128 plus its number as a shell does, so SIGKILL (9)
      // gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Process::running() {
  return !wait(std::chrono::milliseconds(0)).has_value();
}

// Does nothing once the child is reaped, as its pid may by then belong to another process. SIGTERM
// gets three seconds before SIGKILL.
void Process::stop() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(3))) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(3));
  }
}

Env current_env() {
  Env env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // Splits at the first '=' only, so "A=b=c" becomes key A with value "b=c".
    auto eq = s.find('=');
    if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return env;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
// closes on return, so the port is not reserved for the caller.
int free_tcp_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::vector<std::string> mounts_under(const std::filesystem::path& folder) {
  std::error_code ec;
  // Symlinks are resolved because the table lists real paths. The closing slash keeps "/tmp/a"
  // from matching "/tmp/ab" and leaves out a mount on the folder itself.
  const std::string prefix = std::filesystem::weakly_canonical(folder, ec).string() + "/";
  std::ifstream table("/proc/mounts");
  std::vector<std::string> points;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, point;
    if (fields >> device >> point && point.starts_with(prefix)) points.push_back(point);
  }
  return points;
}

bool wait_for(std::chrono::milliseconds timeout, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Checked before the clock, so the condition is tried at least once even with a timeout of
    // zero.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Desktop::Desktop() : Desktop(Options{}) {}

Desktop::Desktop(const Options& options) : options_(options) {
  for (const char* sub : {"data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(home_.path() / sub);
  }
  ::chmod((home_.path() / "runtime").c_str(), 0700);

  // Has to precede the calls to env() and own_env() below, which pass display_ on.
  xvfb_.emplace(XvfbServer::start(static_cast<unsigned>(options.width),
                                  static_cast<unsigned>(options.height)));
  display_ = xvfb_->display();

  // A private session bus. What it starts keeps to the desktop's home and
  // runtime folder, and gets no display: not the host's, and not this one,
  // where a portal's back-end would unsettle the programs under test.
  int bus_pipe[2];
  if (::pipe2(bus_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  UniqueFd bus_read(bus_pipe[0]);
  UniqueFd bus_write(bus_pipe[1]);
  Process::Options b;
  b.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
            "--print-address=" + std::to_string(bus_write.get())};
  b.env = env();
  b.env.erase("DISPLAY");
  b.stderr_file = home_.path() / "dbus.log";
  // The daemon is told the pipe's descriptor by number, so that same descriptor must stay open
  // across exec.
  b.keep_fds = {bus_write.get()};
  bus_ = std::make_unique<Process>(b);
  // With our copy closed, a daemon that dies early gives end of file at once instead of the full
  // 20 seconds of waiting.
  bus_write.reset();
  bus_address_ = read_line_from(bus_read.get(), std::chrono::seconds(20));
  if (bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");

  if (options.window_manager) wm_.emplace(*xvfb_, own_env());
}

// The window manager goes while its display still runs. The bus ends before the mounts are
// released, so that what it started is not still mounting.
Desktop::~Desktop() {
  wm_.reset();
  bus_.reset();
  release_mounts_under(home_.path());
  xvfb_.reset();
}

std::filesystem::path Desktop::data_folder() const {
  return home_.path() / "data" / "com.tormelix.quorvane";
}

std::filesystem::path Desktop::artifacts_folder() const {
  return std::filesystem::path(QV_TEST_ARTIFACTS);
}

Env Desktop::own_env() const {
  Env env;
  env["DISPLAY"] = display_;
  // None while the bus itself starts: the host's must not reach it.
  if (!bus_address_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  env["HOME"] = home_.path().string();
  env["XDG_DATA_HOME"] = (home_.path() / "data").string();
  env["XDG_CONFIG_HOME"] = (home_.path() / "config").string();
  env["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
  env["XDG_RUNTIME_DIR"] = (home_.path() / "runtime").string();
  env["XDG_SESSION_TYPE"] = "x11";
  // No accessibility bus of the host session.
  env["NO_AT_BRIDGE"] = "1";
  return env;
}

Env Desktop::env() const {
  // Host keys are erased before the desktop's own are laid over them, so a key without a
  // replacement is absent and does not leak in from the host.
  Env env = current_env();
  for (const char* key : kHostOnly) env.erase(key);
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  for (const auto& [key, value] : own_env()) env[key] = value;
  return env;
}

// Changes the test process itself, for libraries that read their environment in it. Call it before
// other threads start, since setenv may not run alongside getenv.
void Desktop::apply() {
  for (const char* key : kHostOnly) ::unsetenv(key);
  for (const auto& [key, value] : own_env()) ::setenv(key.c_str(), value.c_str(), 1);
}

void Desktop::screenshot(const std::string& name) const {
  std::error_code ec;
  std::filesystem::create_directories(artifacts_folder(), ec);
  const auto file = artifacts_folder() / (name + ".png");
  Process::Options o;
  o.argv = {"import", "-display", display_, "-window", "root", file.string()};
  o.env = env();
  Process p(o);
  // The exit status is ignored, so a failed capture does not fail the test; a program that cannot
  // be started still throws.
  p.wait(std::chrono::seconds(20));
}

}  // namespace qv::test
