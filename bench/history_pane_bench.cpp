// Opening the history pane with a history at its cap, in the real program
// (the automation build) under Xvfb and openbox, driven through WebKitWebDriver.
//
// For each open: the time from the click on the history button to the rows on
// the page and to the next frame painted after them, timed in the page; the
// longest the program's main loop went unanswered meanwhile, from X11 pings
// (_NET_WM_PING, which GTK answers on its main loop) sent to the main window
// every millisecond; and the most memory the program and its web process held
// (their peak RSS, reset before each open, beside the RSS before it).
//
// Usage: history_pane_bench [size] [opens]
//   size 0: 100 entries with ~270 KB crops (~27 MB file); 1: 2 MB crops (~200 MB)

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "history_content.h"

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Pings a window every millisecond from a thread of its own and keeps the
// longest round trip since the last reset.
class MainLoopProbe {
 public:
  MainLoopProbe(const std::string& display, Window window) : window_(window) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open display " + display);
    thread_ = std::thread([this] { run(); });
  }
  ~MainLoopProbe() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

  void reset() { longest_us_ = 0; }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }

 private:
  void run() {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display_);
    // The answer goes to the root window for whoever watches its children.
    XSelectInput(display_, root, SubstructureNotifyMask);
    long serial = 0;
    while (!stop_) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = ++serial;
      event.xclient.data.l[2] = static_cast<long>(window_);
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XFlush(display_);
      const auto sent = Clock::now();
      bool answered = false;
      while (!answered && !stop_) {
        while (!answered && XPending(display_) > 0) {
          XEvent reply;
          XNextEvent(display_, &reply);
          answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                     reply.xclient.data.l[0] == static_cast<long>(ping) &&
                     reply.xclient.data.l[1] == serial;
        }
        if (answered) break;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, 50);
      }
      const auto waited =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
      long previous = longest_us_.load();
      while (waited > previous && !longest_us_.compare_exchange_weak(previous, waited)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  Display* display_ = nullptr;
  Window window_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> longest_us_{0};
};

// A /proc/<pid>/status figure in KiB ("VmRSS", "VmHWM").
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

// CPU time used so far, in ms.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(dir.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
    pid_t ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Clears the list, clicks the history button and answers once the rows are
// there and a frame has been painted after them.
constexpr const char* kOpenPane = R"(
  const done = arguments[arguments.length - 1];
  const container = document.getElementById('history-table-container');
  document.getElementById('view-slide').classList.remove('show-history');
  container.replaceChildren();
  let start = 0;
  // Where the time goes: the call's reply, which comes after the list's parts.
  const steps = {};
  const handler = window.webkit.messageHandlers.qv;
  const post = handler.__post ?? handler.postMessage.bind(handler);
  handler.__post = post;
  handler.postMessage = (text) => {
    const reply = post(text);
    if (JSON.parse(text).cmd === 'get_history')
      reply.then(() => { steps.reply ??= performance.now() - start; });
    return reply;
  };
  const observer = new MutationObserver(() => {
    const count = container.querySelectorAll('.history-table-row').length;
    if (count === 0) return;
    observer.disconnect();
    const rows = performance.now() - start;
    requestAnimationFrame(() =>
      setTimeout(() => done({ rows, painted: performance.now() - start, count, steps })));
  });
  observer.observe(container, { childList: true });
  start = performance.now();
  document.getElementById('open-history-btn').click();
)";

}  // namespace

int main(int argc, char** argv) {
  const long size = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const int opens = argc > 2 ? std::atoi(argv[2]) : 5;

  qv::test::Desktop desktop(qv::test::Desktop::Options{1280, 800, true});
  const auto file = desktop.data_folder() / "history.json";
  std::filesystem::create_directories(desktop.data_folder());
  if (!qv::write_file_atomic(
          file, qv::history_list_to_json(qv::bench::full_history(qv::bench::crop_size(size))),
          0600)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  const double file_mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

  const int inspector_port = qv::test::free_tcp_port();
  qv::test::Process::Options o;
  o.argv = {QV_AUTOMATION_PROGRAM};
  o.env = desktop.env();
  o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
  o.stderr_file = desktop.home() / "quorvane.stderr";
  qv::test::Process program(o);
  qv::test::XClient x(desktop.display());
  Window main_window = 0;
  qv::test::wait_for(30s, [&] {
    for (Window w : x.windows_of(program.pid()))
      if (x.title(w) == "Quorvane" && x.viewable(w)) main_window = w;
    return main_window != 0;
  });
  if (!main_window) {
    std::fprintf(stderr, "the main window never showed\n");
    return 1;
  }
  qv::test::WebDriver driver(desktop.env(), inspector_port, desktop.home() / "webdriver.log");
  driver.set_script_timeout(600s);
  // The page reads the history at its start too: let that finish first.
  const bool started = qv::test::wait_for(600s, [&] {
    std::this_thread::sleep_for(200ms);
    return driver.execute("return document.querySelectorAll('.history-table-row').length;") ==
           qv::bench::kHistoryEntries;
  });
  if (!started) {
    std::fprintf(stderr, "the history never showed at the start\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);

  MainLoopProbe probe(desktop.display(), main_window);
  std::printf("history of %.1f MB, %d opens of the pane\n", file_mb, opens);
  std::printf("%6s %10s %12s %14s %16s %16s   %s\n", "open", "rows ms", "painted ms",
              "main stall ms", "program peak MiB", "web peak MiB", "steps ms");
  std::vector<double> painted_all;
  std::vector<double> stalls;
  for (int i = 0; i < opens; ++i) {
    std::this_thread::sleep_for(1s);
    const std::vector<pid_t> web = web_processes_of(program.pid());
    const long program_before = status_kib(program.pid(), "VmRSS");
    long web_before = 0;
    reset_peak(program.pid());
    for (pid_t pid : web) {
      reset_peak(pid);
      web_before = std::max(web_before, status_kib(pid, "VmRSS"));
    }
    probe.reset();
    const double program_cpu = cpu_ms(program.pid());
    const double web_cpu = web.empty() ? 0 : cpu_ms(web[0]);
    const json shown = driver.execute_async(kOpenPane);
    std::printf("cpu: program %.0f ms, web %.0f ms\n", cpu_ms(program.pid()) - program_cpu,
                web.empty() ? 0 : cpu_ms(web[0]) - web_cpu);
    const double stall = probe.longest_ms();
    long web_peak = 0;
    for (pid_t pid : web) web_peak = std::max(web_peak, status_kib(pid, "VmHWM"));
    if (!shown.is_object() || shown.value("count", 0) != qv::bench::kHistoryEntries) {
      std::fprintf(stderr, "open %d: %s\n", i + 1, shown.dump().c_str());
      return 1;
    }
    const double painted = shown["painted"].get<double>();
    painted_all.push_back(painted);
    stalls.push_back(stall);
    std::printf("%6d %10.0f %12.0f %14.1f %7.0f (+%5.0f) %7.0f (+%5.0f)   %s\n", i + 1,
                shown["rows"].get<double>(), painted, stall,
                mib(status_kib(program.pid(), "VmHWM")),
                mib(status_kib(program.pid(), "VmHWM") - program_before), mib(web_peak),
                mib(web_peak - web_before), shown["steps"].dump().c_str());
  }
  std::sort(painted_all.begin(), painted_all.end());
  std::printf("median click to painted rows: %.0f ms; longest main-loop stall: %.1f ms\n",
              painted_all[painted_all.size() / 2], *std::max_element(stalls.begin(), stalls.end()));
  return 0;
}
