// Opening the history pane with a history at its cap, in the real program
// (the automation build) under Xvfb and openbox, driven through WebKitWebDriver.
//
// For each open: the time from the click on the history button to the rows on
// the page and to the next frame painted after them, timed in the page; the
// longest the program's main loop went unanswered meanwhile, from X11 pings
// (_NET_WM_PING, which GTK answers on its main loop) sent to the main window
// every millisecond; and the most memory the program and its web process held
// (their peak RSS, reset before each open, beside the RSS before it); and the
// web process's private dirty memory after each open, and once more after
// some seconds idle, against where it was before the first open: each open
// must cost the page memory only for as long as it shows the list.
//
// Usage: history_pane_bench [size] [opens] [idle seconds]
//   size 0: 100 entries with ~270 KB crops (~27 MB file); 1: 2 MB crops
//   (~200 MB); 2: 1.7 MB crops (~170 MB); 3: 1.7 MB crops and answers of
//   ~1 MiB of Markdown each (~280 MB); 4: the same answers without crops
//   (what the answers alone cost); 5: as 3, with crops that are PNGs of a
//   1920 x 1080 region, which the page decodes (8 MiB each)
//   Each open of the pane is followed by the opening of one entry's detail
//   dialog (a different entry each time), timed and measured the same way:
//   the page's longest time without a frame (its closing included), the main
//   loop's longest stall.
//   size "personas": instead of the history, a persona holding 2.4 MB of
//   documents, saved again from its editor (which loads the list anew) each time
// QV_PROGRAM names another build of the automation program to run (to set one
// build beside another).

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
#include "records/persona.h"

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

// Private dirty memory in KiB: what the process wrote and no other shares
// (its heaps and caches). Clean pages are left out: they are most often the
// libraries' code, private while no other web process has touched the same
// pages and shared once one has, so they come and go with whatever else runs
// (some 40 MiB).
long private_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0)
      total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return total;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Watches the page's frames from now on: `stop()` answers the longest time
// the page went without one, which is how long it was frozen at most.
constexpr const char* kWatchFrames = R"(
  const watchFrames = () => {
    let last = performance.now();
    let longest = 0;
    let running = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      running = false;
      return Math.max(longest, performance.now() - last);
    };
  };
  // How long the page is watched after what was timed is on screen: work it
  // left for later freezes the window as well.
  const kSettleMs = 1000;
)";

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
    const cmd = JSON.parse(text).cmd;
    if (cmd.startsWith('get_history')) reply.then(() => { steps[cmd] ??= performance.now() - start; });
    return reply;
  };
  const stop = watchFrames();
  const observer = new MutationObserver(() => {
    const count = container.querySelectorAll('.history-table-row').length;
    if (count === 0) return;
    observer.disconnect();
    const rows = performance.now() - start;
    requestAnimationFrame(() => setTimeout(() => {
      const painted = performance.now() - start;
      setTimeout(() => done({ rows, painted, count, steps, frozen: stop() }), kSettleMs);
    }));
  });
  observer.observe(container, { childList: true });
  start = performance.now();
  document.getElementById('open-history-btn').click();
)";

// Clicks the row at arguments[0] and answers once its dialog is open with the
// answer in it and a frame has been painted after that; then closes it.
constexpr const char* kOpenDetail = R"(
  const [index, done] = arguments;
  const modal = document.getElementById('history-modal');
  const body = document.getElementById('history-modal-body');
  const steps = {};
  let start = 0;
  const stop = watchFrames();
  const shown = () => modal.classList.contains('open') && body.querySelector('.history-modal-text');
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    const opened = performance.now() - start;
    requestAnimationFrame(() => setTimeout(() => {
      const painted = performance.now() - start;
      const text = body.querySelector('.history-modal-text').textContent.length;
      const image = body.querySelector('.history-modal-screenshot')?.src.length ?? 0;
      setTimeout(() => {
        // By now the picture is drawn, if it is one.
        const width = body.querySelector('.history-modal-screenshot')?.naturalWidth ?? 0;
        const shownFrozen = stop();
        // Closing lets go of the entry, which is work of its own.
        const stopClosing = watchFrames();
        document.getElementById('history-modal-close').click();
        setTimeout(() => {
          steps.closing = stopClosing();
          done({ opened, painted, text, image, width, steps, frozen: Math.max(shownFrozen, steps.closing) });
        }, kSettleMs);
      }, kSettleMs);
    }));
  });
  observer.observe(modal, { attributes: true, childList: true, subtree: true });
  start = performance.now();
  document.querySelectorAll('.history-table-row')[index].click();
)";

// Opens the persona's editor and saves it unchanged, which loads the list anew;
// answers once the rows are drawn again.
constexpr const char* kSavePersona = R"(
  const done = arguments[arguments.length - 1];
  const rows = document.getElementById('persona-rows');
  const start = performance.now();
  const stop = watchFrames();
  document.querySelector('#persona-rows .persona-row .btn-ghost--edit').click();
  const observer = new MutationObserver(() => {
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      const shown = performance.now() - start;
      const count = rows.querySelectorAll('.persona-row').length;
      setTimeout(() => done({ rows: shown, count, frozen: stop() }), kSettleMs);
    }));
  });
  observer.observe(rows, { childList: true });
  document.getElementById('persona-save-btn').click();
)";

// A persona holding `bytes` of reference documents, as custom_personas.json holds it.
std::string persona_file(size_t bytes) {
  qv::CustomPersona persona{.id = "6f1c2a9e-3b7d-4c41-9a55-0d2e8f4b7c10",
                            .app_name_match = "code",
                            .display_name = "Project notes",
                            .persona_directive = "Answer from the project's notes.",
                            .documents = {},
                            .model = "",
                            .created_at = "2025-01-30T08:00:00.000Z"};
  const std::string page = qv::bench::answer_text();
  for (int i = 0; i < 4; ++i) {
    std::string text;
    while (text.size() < bytes / 4) text += page;
    persona.documents.push_back({"notes-" + std::to_string(i) + ".md", text});
  }
  return qv::custom_personas_to_file_text({persona});
}

// The web process's private memory now, and the most it held since the last
// reset beside what it held at the reset.
struct WebMemory {
  long private_now = 0;
  long peak = 0;
  long before = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool personas = argc > 1 && std::string(argv[1]) == "personas";
  const long size = argc > 1 && !personas ? std::strtol(argv[1], nullptr, 10) : 0;
  const int opens = argc > 2 ? std::atoi(argv[2]) : 5;
  const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 5;
  constexpr size_t kPersonaDocuments = 2'400'000;

  qv::test::Desktop desktop(qv::test::Desktop::Options{1280, 800, true});
  const auto file = desktop.data_folder() / (personas ? "custom_personas.json" : "history.json");
  std::filesystem::create_directories(desktop.data_folder());
  const std::string content = personas
                                  ? persona_file(kPersonaDocuments)
                                  : qv::history_list_to_json(qv::bench::full_history(
                                        qv::bench::crop_size(size), qv::bench::answer_size(size),
                                        qv::bench::decodable_crops(size)));
  if (!qv::write_file_atomic(file, content, 0600)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  const double file_mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

  const int inspector_port = qv::test::free_tcp_port();
  qv::test::Process::Options o;
  const char* other_program = std::getenv("QV_PROGRAM");
  o.argv = {other_program ? other_program : QV_AUTOMATION_PROGRAM};
  o.env = desktop.env();
  o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
  o.stderr_file = desktop.home() / "quorvane.stderr";
  const auto program_started = Clock::now();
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
  // The page reads the list at its start too: let that finish first.
  const char* rows_script =
      personas ? "return document.querySelectorAll('#persona-rows .persona-row').length;"
               : "return document.querySelectorAll('.history-table-row').length;";
  const int rows_expected = personas ? 1 : qv::bench::kHistoryEntries;
  const bool started = qv::test::wait_for(600s, [&] {
    std::this_thread::sleep_for(200ms);
    return driver.execute(rows_script) == rows_expected;
  });
  if (!started) {
    std::fprintf(stderr, "the list never showed at the start\n");
    return 1;
  }
  // What the user waits for after starting the program: the list read at the
  // start (polled every 200 ms).
  const double start_to_rows_s =
      std::chrono::duration<double>(Clock::now() - program_started).count();
  if (personas) driver.execute("document.getElementById('open-personas-btn').click();");
  std::this_thread::sleep_for(2s);

  MainLoopProbe probe(desktop.display(), main_window);
  const std::vector<pid_t> web = web_processes_of(program.pid());
  if (web.size() != 1) {
    std::fprintf(stderr, "%zu web processes, not one\n", web.size());
    return 1;
  }
  const pid_t page_process = web.front();
  std::printf("from the program's start to the list on the page: %.1f s\n", start_to_rows_s);
  std::printf("%s of %.1f MB, %d %s\n", personas ? "personas" : "history", file_mb, opens,
              personas ? "saves of the persona (each loads the list)"
                       : "opens of the pane, each followed by one entry's detail");
  std::printf("%-10s %10s %12s %12s %14s %16s %16s %12s   %s\n", "open", "shown ms", "painted ms",
              "frozen ms", "main stall ms", "program peak MiB", "web peak MiB", "web dirty MiB",
              "steps ms");
  const long start_private = private_kib(page_process);
  struct Series {
    std::vector<double> painted, frozen, stalls;
    void add(double p, double f, double s) {
      painted.push_back(p);
      frozen.push_back(f);
      stalls.push_back(s);
    }
  };
  Series pane_series;
  Series detail_series;
  long first_private = 0;
  long highest_peak = 0;
  // Runs one timed step and prints its line; false when it did not show what it should.
  auto measure = [&](const std::string& label, const std::string& script, const json& args,
                     Series& series, auto&& check) {
    std::this_thread::sleep_for(1s);
    const long program_before = status_kib(program.pid(), "VmRSS");
    WebMemory memory;
    reset_peak(program.pid());
    reset_peak(page_process);
    memory.before = status_kib(page_process, "VmRSS");
    probe.reset();
    const double program_cpu = cpu_ms(program.pid());
    const double web_cpu = cpu_ms(page_process);
    const json shown = driver.execute_async(script, args);
    const double stall = probe.longest_ms();
    memory.peak = status_kib(page_process, "VmHWM");
    memory.private_now = private_kib(page_process);
    if (!shown.is_object() || !check(shown)) {
      std::fprintf(stderr, "%s: %s\n", label.c_str(), shown.dump().c_str());
      return false;
    }
    if (first_private == 0) first_private = memory.private_now;
    highest_peak = std::max(highest_peak, memory.peak - memory.before);
    const double shown_ms = shown.value("rows", shown.value("opened", 0.0));
    const double painted = shown.value("painted", shown_ms);
    const double frozen = shown.value("frozen", 0.0);
    series.add(painted, frozen, stall);
    std::printf(
        "%-10s %10.0f %12.0f %12.0f %14.1f %7.0f (+%5.0f) %7.0f (+%5.0f) %12.1f   %s (cpu ms: "
        "program %.0f, web %.0f)\n",
        label.c_str(), shown_ms, painted, frozen, stall, mib(status_kib(program.pid(), "VmHWM")),
        mib(status_kib(program.pid(), "VmHWM") - program_before), mib(memory.peak),
        mib(memory.peak - memory.before), mib(memory.private_now),
        shown.value("steps", json::object()).dump().c_str(), cpu_ms(program.pid()) - program_cpu,
        cpu_ms(page_process) - web_cpu);
    return true;
  };
  const std::string watch = kWatchFrames;
  for (int i = 0; i < opens; ++i) {
    const std::string n = std::to_string(i + 1);
    if (personas) {
      if (!measure("save " + n, watch + kSavePersona, json::array(), pane_series,
                   [&](const json& shown) { return shown.value("count", 0) == rows_expected; }))
        return 1;
      continue;
    }
    if (!measure("pane " + n, watch + kOpenPane, json::array(), pane_series,
                 [&](const json& shown) { return shown.value("count", 0) == rows_expected; }))
      return 1;
    // A different entry each time, spread over the list.
    const int entry = (i * 37 + 5) % qv::bench::kHistoryEntries;
    // The answer's length in UTF-16 units (none of its characters is past U+FFFF).
    const std::string answer = qv::bench::long_answer_text(qv::bench::answer_size(size));
    const auto answer_units =
        static_cast<size_t>(std::count_if(answer.begin(), answer.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    if (!measure("detail " + n, watch + kOpenDetail, json::array({entry}), detail_series,
                 [&](const json& shown) {
                   // The answer is there, rendered or as text.
                   return shown.value("text", size_t{0}) >= answer_units / 2 &&
                          (shown.value("image", 0) > 0) == (qv::bench::crop_size(size) > 0) &&
                          (!qv::bench::decodable_crops(size) || shown.value("width", 0) == 1920);
                 }))
      return 1;
  }
  const long last_private = private_kib(page_process);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long idle_private = private_kib(page_process);
  auto report = [](const char* what, Series& series) {
    if (series.painted.empty()) return;
    std::sort(series.painted.begin(), series.painted.end());
    std::printf(
        "%s: median to painted %.0f ms; longest the page went without a frame %.0f ms; "
        "longest main-loop stall %.1f ms\n",
        what, series.painted[series.painted.size() / 2],
        *std::max_element(series.frozen.begin(), series.frozen.end()),
        *std::max_element(series.stalls.begin(), series.stalls.end()));
  };
  report(personas ? "persona saves" : "pane openings", pane_series);
  report("detail openings", detail_series);
  std::printf(
      "web process private dirty memory: %.1f MiB before the first, %.1f MiB after the first, %.1f "
      "MiB "
      "after the last, %.1f MiB after %d s idle (%+.1f MiB against before the first); highest "
      "peak above the level before a step: %.0f MiB (one load: %.0f MiB)\n",
      mib(start_private), mib(first_private), mib(last_private), mib(idle_private), idle_seconds,
      mib(idle_private - start_private), mib(highest_peak),
      static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0));
  return 0;
}
