/*
 * Starts an X server, a window manager and a picture client as child processes, and hands each
 * over once it has shown that it is ready. ChildProcess does the spawning and ending. XvfbServer
 * learns its display number through a pipe, and that name becomes DISPLAY for Openbox and
 * FixtureWindow. Readiness is seen from outside, by a line on a pipe or by polling window
 * properties over the harness's own X connections. The server must therefore come first and the
 * window manager, if wanted, before the windows; declared in that order, they also end in reverse.
 */
#include "support/x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace qv::test {
namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("x11 harness: " + what);
}

// Reads one window id from a root property over a connection of its own. It gives 0 when the
// display cannot be opened or the property is missing, of another type or empty, so callers can
// poll it while things start up.
unsigned long root_window_property(const std::string& display_name, const char* name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return 0;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0,
                         1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
      data && items == 1 && format == 32)
    std::memcpy(&value, data, sizeof(value));
  if (data) XFree(data);
  XCloseDisplay(display);
  return value;
}

// Whether `window` holds the property `name` with at least one item.
bool has_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool held =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
      items > 0;
  if (data) XFree(data);
  return held;
}

// Whether the root's _NET_CLIENT_LIST names `window`.
bool listed_as_client(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  // Asks for at most 4096 ids, far more than a test has windows.
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                         &type, &format, &items, &after, &data) == Success &&
      data && format == 32) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    listed = std::find(windows, windows + items, window) != windows + items;
  }
  if (data) XFree(data);
  return listed;
}

// The child of the root that holds `window` (its frame under a window manager).
Window top_level_of(Display* display, Window window) {
  // Climbs from parent to parent until the next one up is the root. A window without a frame is
  // its own top level and comes back unchanged; 0 means that the tree could not be read.
  const Window root = DefaultRootWindow(display);
  for (;;) {
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &r, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// Under a window manager, waits until it has finished taking `window` on: in
// its client list, inside its frame, the frame's extents told and the frame
// shown. The client's own first expose can come before all of that.
void wait_until_managed(const std::string& display_name, Window window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) throw failure("cannot connect to " + display_name);
  const Window root = DefaultRootWindow(display);
  // Without _NET_SUPPORTING_WM_CHECK on the root no window manager has announced itself, and there
  // is nothing to wait for.
  const bool managed = !has_property(display, root, "_NET_SUPPORTING_WM_CHECK") ||
                       wait_until(
                           [&] {
                             const Window frame = top_level_of(display, window);
                             XWindowAttributes attrs{};
                             return listed_as_client(display, window) &&
                                    has_property(display, window, "_NET_FRAME_EXTENTS") &&
                                    frame != 0 && frame != window &&
                                    XGetWindowAttributes(display, frame, &attrs) &&
                                    attrs.map_state == IsViewable;
                           },
                           std::chrono::seconds(10));
  // The result is kept in `managed` so that the connection is closed before a failure is thrown.
  XCloseDisplay(display);
  if (!managed) throw failure("the window manager did not frame the fixture window");
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) {
  // Going through a map lets an entry in options.env replace the inherited one instead of standing
  // beside it as a duplicate.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // Pointers are taken only once env_strings is complete, since a growing vector would move its
  // strings. Both pointer arrays end with a null, as exec requires.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp wants writable char pointers, so the constant options are copied.
  std::vector<std::string> args = options.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out[2] = {-1, -1};
  if (options.capture_stdout) {
    // Close-on-exec keeps the pipe's own descriptors out of children; the duplicate made as
    // descriptor 1 does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) throw failure("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (options.quiet) {
    if (!options.capture_stdout)
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (options.pass_fd)
    posix_spawn_file_actions_adddup2(&actions, options.pass_fd->first, options.pass_fd->second);
  // The name is looked up in PATH when it has no slash. Errors come back as the return value, not
  // in errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (options.capture_stdout) {
    // While this process held the write end, reading would not come to an end of file after the
    // child is gone.
    close(out[1]);
    stdout_fd_ = out[0];
  }
  if (rc != 0) {
    pid_ = -1;
    throw failure("cannot start " + options.argv[0] + ": " + std::strerror(rc));
  }
}

// The source is left with -1 for both, so its destructor neither closes the pipe nor ends the
// process that now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      buffered_(std::move(other.buffered_)) {}

ChildProcess::~ChildProcess() {
  if (stdout_fd_ >= 0) close(stdout_fd_);
  // This check matters beyond moved-from objects: kill with 0 or -1 would signal a whole group of
  // processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Gives the child 100 rounds of 20 ms, about two seconds, to end by itself before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool ChildProcess::running() {
  // With WNOHANG, waitpid gives 0 while the child has not ended.
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read may bring several lines or part of one. What follows the line feed stays in
    // buffered_ for the next call, and buffered lines are returned even when the time-out is zero.
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(stdout_fd_, chunk, sizeof(chunk));
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

XvfbServer XvfbServer::start(unsigned width, unsigned height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw failure("pipe failed");
  // The child's copy gets a number of its own, without close-on-exec.
  const int child_fd = fds[1] == 9 ? 8 : 9;
  ChildProcess::Options options;
  // -noreset matters because the harness connects and disconnects repeatedly: by default the
  // server resets when its last client leaves.
  options.argv = {
      "Xvfb",      "-displayfd", std::to_string(child_fd),
      "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp",        "-noreset"};
  options.quiet = true;
  options.pass_fd = {fds[1], child_fd};
  ChildProcess process(options);
  // With this copy closed, an Xvfb that dies early shows as end of file and stops the loop below
  // before the 15 seconds are over.
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The number may arrive in parts, so only the line feed tells that it is complete: "57" and a
  // line feed become display ":57".
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof(c));
    if (n <= 0) break;
    number.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw failure("Xvfb did not report its display");
  number.resize(number.find('\n'));
  return XvfbServer(std::move(process), ":" + number);
}

namespace {

ChildProcess::Options openbox_options(const XvfbServer& server,
                                      std::map<std::string, std::string> env) {
  env["DISPLAY"] = server.display();
  // The fields are argv, env, capture_stdout, quiet and pass_fd, in the order Options declares
  // them.
  return {{"openbox", "--sm-disable"}, std::move(env), false, true, {}};
}

}  // namespace

Openbox::Openbox(const XvfbServer& server, const std::map<std::string, std::string>& env)
    : process_(openbox_options(server, env)) {
  if (!wait_until(
          [&] { return root_window_property(server.display(), "_NET_SUPPORTING_WM_CHECK") != 0; },
          std::chrono::seconds(10)))
    throw failure("openbox did not start");
  // openbox announces itself before it serves map requests, and drops those that
  // come too early: map a probe window until openbox frames it.
  Display* display = XOpenDisplay(server.display().c_str());
  if (!display) throw failure("cannot connect to " + server.display());
  const Window root = DefaultRootWindow(display);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  auto framed = [&] {
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, probe, &r, &parent, &children, &count)) return false;
    if (children) XFree(children);
    // The probe starts as a child of the root, so any other parent is a frame.
    return parent != root;
  };
  bool managed = false;
  for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
    // Mapping a window that is already mapped does nothing, so it is unmapped first to make each
    // attempt a new request. Twenty attempts of 500 ms make about ten seconds.
    XUnmapWindow(display, probe);
    XMapWindow(display, probe);
    XSync(display, False);
    managed = wait_until(framed, std::chrono::milliseconds(500));
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  if (!managed) throw failure("openbox does not manage windows");
}

FixtureWindow::FixtureWindow(const XvfbServer& server, const FixtureOptions& o)
    : FixtureWindow(server.display(), o) {}

FixtureWindow::FixtureWindow(const std::string& display, const FixtureOptions& o) {
  executable_ = dir_.path() / o.exe_name;
  // A copy, not a link, makes /proc/PID/exe show the chosen name. It lies in dir_, which is
  // declared before process_ and so is removed after the process has ended.
  std::filesystem::copy_file(QV_X11_FIXTURE_PATH, executable_);
  std::filesystem::permissions(executable_, std::filesystem::perms::owner_all);
  ChildProcess::Options options;
  options.argv = {executable_.string(),
                  "--title",
                  o.title,
                  "--class",
                  o.wm_class,
                  "--geometry",
                  std::to_string(o.width) + "x" + std::to_string(o.height) + "+" +
                      std::to_string(o.x) + "+" + std::to_string(o.y)};
  if (o.override_redirect) options.argv.push_back("--override-redirect");
  options.env = {{"DISPLAY", display}};
  options.capture_stdout = true;
  process_.emplace(options);
  const auto line = process_->read_line(std::chrono::seconds(10));
  if (!line || !line->starts_with("ready ")) throw failure("the fixture window did not come up");
  // Takes what follows the six characters of "ready ": "ready 4194305" gives 4194305.
  window_ = std::stoul(line->substr(6));
  // A window manager leaves override-redirect windows alone, so waiting for a frame would run into
  // the time-out.
  if (!o.override_redirect) wait_until_managed(display, window_);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts. Even a zero time-out evaluates it.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

unsigned long active_window(const XvfbServer& server) {
  return root_window_property(server.display(), "_NET_ACTIVE_WINDOW");
}

}  // namespace qv::test
