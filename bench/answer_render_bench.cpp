// What a finished answer costs the overlay's page in the real program, for
// answer forms that cost a renderer far more than their size suggests
// (tests/support/costly_answers.h): the program under Xvfb and openbox, signed
// in against a hosted service on 127.0.0.1 that answers a marked region with
// the form as deltas and its done message. Timed from the request: until the
// history holds the answer, and until the card shows the whole of it (its end
// in the detail section); and in the page, the longest time its thread was
// away (a 5 ms heartbeat's longest gap) from the request until shown, or until
// the cap. Then the overlay is closed (Escape for the card, Escape for the
// overlay) and the CPU time of the program's web processes is taken over the
// 5 s from 1 s after the close. A fresh program for each form.
//
// Usage: answer_render_bench [program] [cap seconds] [form name part] [close]
//   program: the build with automation allowed ("" or none: this build's)
//   cap: how long each form is given, in seconds (default 60)
//   form name part: only the forms whose name holds it
//   close: the overlay is closed a second after the request instead

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/costly_answers.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kIdToken = "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A script's value, or nothing when the page did not answer in time (busy).
std::optional<json> try_execute(qv::test::WebDriver& driver, const std::string& script) {
  try {
    return driver.execute(script);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Result {
  std::optional<double> stored_ms, shown_ms;
  double longest_ms = 0;
  bool same = false;
  double cpu_after_close_ms = -1;
};

// The CPU time, user and system, of the children of `parent` named `name`.
double children_cpu_ms(pid_t parent, const std::string& name) {
  double ticks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = qv::test::read_text(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1).find(name) != 0) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // From the state on: ppid is the 2nd, utime the 12th, stime the 13th.
    if (fields.size() < 13 || std::stoi(fields[1]) != parent) continue;
    ticks += std::stod(fields[11]) + std::stod(fields[12]);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Result time_form(const std::string& program, const std::string& text, std::chrono::seconds cap,
                 bool close_early) {
  qv::test::Desktop desktop{qv::test::Desktop::Options{1280, 800, true}};
  qv::test::XClient x{desktop.display()};
  qv::test::FakeHttpServer hosted;
  hosted.add_reply(qv::test::ScriptedReply::chunked(200, qv::test::hosted_answer(text)));
  std::filesystem::create_directories(desktop.data_folder());
  qv::test::write_text(desktop.data_folder() / "backend_url", hosted.base_url() + "\n");
  const int port = qv::test::free_tcp_port();
  qv::test::Process::Options o;
  o.argv = {program, "quorvane://auth?id_token=" + std::string(kIdToken) + "&refresh_token=rt-b"};
  o.env = desktop.env();
  o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(port);
  o.stderr_file = desktop.home() / "stderr";
  o.stdout_file = desktop.home() / "stdout";
  qv::test::Process app(o);
  Result r;
  if (!qv::test::wait_for(30s, [&] { return !x.windows_of(app.pid()).empty(); })) return r;
  qv::test::WebDriver driver(desktop.env(), port, desktop.home() / "webdriver.log");
  qv::test::wait_for(15s, [&] {
    return qv::test::read_text(desktop.home() / "stderr").find("signed in via deep link") !=
           std::string::npos;
  });
  auto xdotool = [&](std::vector<std::string> args) {
    qv::test::Process::Options p;
    p.argv = {"xdotool"};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = desktop.env();
    qv::test::Process(p).wait(20s);
  };
  xdotool({"mousemove", "640", "400"});
  xdotool({"key", "alt+shift+s"});
  qv::test::wait_for(20s, [&] {
    for (const auto& handle : driver.window_handles()) {
      driver.switch_to_window(handle);
      if (driver.execute("return document.title;") == "Quorvane Overlay") return true;
    }
    return false;
  });
  qv::test::wait_for(10s, [&] {
    return driver.execute("return document.getElementById('hint').style.opacity === '1';") == true;
  });
  driver.execute(
      "window.__gap = 0; let last = performance.now();"
      "const beat = () => { const now = performance.now();"
      "  window.__gap = Math.max(window.__gap, now - last); last = now; setTimeout(beat, 5); };"
      "beat();");
  // A loop around 20..320 by 100..300.
  const std::vector<std::pair<int, int>> loop = {{20, 200},  {40, 110},  {170, 100},
                                                 {300, 110}, {320, 200}, {300, 290},
                                                 {170, 300}, {40, 290},  {20, 210}};
  xdotool({"mousemove", std::to_string(loop[0].first), std::to_string(loop[0].second)});
  xdotool({"mousedown", "1"});
  for (const auto& [px, py] : loop) {
    xdotool({"mousemove", std::to_string(px), std::to_string(py)});
    std::this_thread::sleep_for(30ms);
  }
  xdotool({"mouseup", "1"});
  if (!qv::test::wait_for(20s, [&] { return hosted.requests().size() == 1; })) return r;
  const auto start = Clock::now();
  if (!close_early) driver.execute("window.__gap = 0;");
  const auto history = desktop.data_folder() / "history.json";
  // Closing early: the overlay goes a second after the request (and so after
  // the done message, which follows it at once), whatever the page is doing.
  const auto until = close_early ? 1s : std::chrono::duration_cast<std::chrono::seconds>(cap);
  while (ms_since(start) < std::chrono::duration<double, std::milli>(until).count()) {
    if (!r.stored_ms && std::filesystem::exists(history)) {
      const json list = json::parse(qv::test::read_text(history), nullptr, false);
      if (list.is_array() && !list.empty()) {
        r.stored_ms = ms_since(start);
        r.same = list[0].value("result_text", "") == text;
      }
    }
    // Closing early, the page is not asked: a busy one would hold the question.
    if (!r.shown_ms && !close_early) {
      const auto shown =
          try_execute(driver,
                      "const d = document.getElementById('card-detail');"
                      "return !d.hidden && d.textContent.trimEnd().endsWith('END');");
      if (shown == json(true)) r.shown_ms = ms_since(start);
    }
    if (r.stored_ms && r.shown_ms) break;
    std::this_thread::sleep_for(20ms);
  }
  // A page still busy at the cap has been away at least that long (closing
  // early: not measured).
  const auto gap = close_early ? std::nullopt : try_execute(driver, "return window.__gap;");
  r.longest_ms = gap && gap->is_number() ? gap->get<double>() : ms_since(start);
  xdotool({"key", "Escape"});
  xdotool({"key", "Escape"});
  std::this_thread::sleep_for(1s);
  // WebKit names its web processes WebKitWebProcess, cut to 15 characters.
  const double before = children_cpu_ms(app.pid(), "WebKitWebProces");
  std::this_thread::sleep_for(5s);
  r.cpu_after_close_ms = children_cpu_ms(app.pid(), "WebKitWebProces") - before;
  // Closed early, the entry may still come.
  while (!r.stored_ms && ms_since(start) < std::chrono::duration<double, std::milli>(cap).count()) {
    const json list = std::filesystem::exists(history)
                          ? json::parse(qv::test::read_text(history), nullptr, false)
                          : json();
    if (list.is_array() && !list.empty()) {
      r.stored_ms = ms_since(start);
      r.same = list[0].value("result_text", "") == text;
    }
    std::this_thread::sleep_for(20ms);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 && *argv[1] != 0 ? argv[1] : QV_AUTOMATION_PROGRAM;
  const auto cap = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 60);
  std::printf(
      "%s\nform: stored | whole answer on view | longest time the page was away | web "
      "processes' CPU after the close\n",
      program.c_str());
  const std::string only = argc > 3 ? argv[3] : "";
  const bool close_early = argc > 4 && std::string(argv[4]) == "close";
  for (const auto& [name, text] : qv::test::costly_answers()) {
    if (name.find(only) == std::string::npos) continue;
    Result r;
    try {
      r = time_form(program, text, cap, close_early);
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", name.c_str(), e.what());
    }
    auto at = [&](const std::optional<double>& ms) {
      return ms ? std::to_string(static_cast<int>(*ms)) + " ms"
                : "not within " + std::to_string(cap.count()) + " s";
    };
    std::printf("%-32s (%zu bytes): stored %s%s | shown %s | longest %.0f ms | %.0f ms of CPU\n",
                name.c_str(), text.size(), at(r.stored_ms).c_str(),
                r.stored_ms && !r.same ? " (DIFFERS)" : "", at(r.shown_ms).c_str(), r.longest_ms,
                r.cpu_after_close_ms);
    std::fflush(stdout);
  }
  return 0;
}
