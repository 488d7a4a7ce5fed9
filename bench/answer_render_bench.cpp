// What a finished answer costs the overlay's page in the real program, for
// answer forms that cost a renderer far more than their size suggests
// (tests/support/costly_answers.h): the program under Xvfb and openbox, signed
// in against a hosted service on 127.0.0.1 that answers a marked region with
// the form as deltas and its done message. Timed from the request: until the
// history holds the answer, and until the card shows the whole of it (its end
// in the detail section); and in the page, the longest time its thread was
// away (a 5 ms heartbeat's longest gap) from the request until shown, or until
// the cap. A fresh program for each form.
//
// Usage: answer_render_bench [program] [cap seconds]
//   program: the build with automation allowed ("" or none: this build's)
//   cap: how long each form is given, in seconds (default 60)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/costly_answers.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kIdToken = "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";

std::string hosted_answer(const std::string& text) {
  std::string body;
  for (size_t at = 0; at < text.size(); at += 64 * 1024) {
    body +=
        "data: " + json({{"type", "delta"}, {"text", text.substr(at, 64 * 1024)}}).dump() + "\n\n";
  }
  return body + "data: " + json({{"type", "done"}, {"full_text", text}}).dump() + "\n\n";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Result {
  std::optional<double> stored_ms, shown_ms;
  double longest_ms = 0;
  bool same = false;
};

Result time_form(const std::string& program, const std::string& text, std::chrono::seconds cap) {
  qv::test::Desktop desktop{qv::test::Desktop::Options{1280, 800, true}};
  qv::test::XClient x{desktop.display()};
  qv::test::FakeHttpServer hosted;
  hosted.add_reply(qv::test::ScriptedReply::chunked(200, hosted_answer(text)));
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
  driver.execute("window.__gap = 0;");
  const auto history = desktop.data_folder() / "history.json";
  while (ms_since(start) < std::chrono::duration<double, std::milli>(cap).count()) {
    if (!r.stored_ms && std::filesystem::exists(history)) {
      const json list = json::parse(qv::test::read_text(history), nullptr, false);
      if (list.is_array() && !list.empty()) {
        r.stored_ms = ms_since(start);
        r.same = list[0].value("result_text", "") == text;
      }
    }
    if (!r.shown_ms) {
      const json shown = driver.execute(
          "const d = document.getElementById('card-detail');"
          "return !d.hidden && d.textContent.trimEnd().endsWith('END');");
      if (shown == true) r.shown_ms = ms_since(start);
    }
    if (r.stored_ms && r.shown_ms) break;
    std::this_thread::sleep_for(20ms);
  }
  const json gap = driver.execute("return window.__gap;");
  r.longest_ms = gap.is_number() ? gap.get<double>() : -1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 && *argv[1] != 0 ? argv[1] : QV_AUTOMATION_PROGRAM;
  const auto cap = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 60);
  std::printf("%s\nform: stored | whole answer on view | longest time the page was away\n",
              program.c_str());
  for (const auto& [name, text] : qv::test::costly_answers()) {
    const Result r = time_form(program, text, cap);
    auto at = [&](const std::optional<double>& ms) {
      return ms ? std::to_string(static_cast<int>(*ms)) + " ms"
                : "not within " + std::to_string(cap.count()) + " s";
    };
    std::printf("%-32s (%zu bytes): stored %s%s | shown %s | longest %.0f ms\n", name.c_str(),
                text.size(), at(r.stored_ms).c_str(), r.stored_ms && !r.same ? " (DIFFERS)" : "",
                at(r.shown_ms).c_str(), r.longest_ms);
    std::fflush(stdout);
  }
  return 0;
}
