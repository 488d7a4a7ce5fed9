// Page calls from a hostile page. Each input is one call posted to the bridge:
// either the raw message text (the call decoding), or a command name of the
// program's table with the input as its JSON arguments (the dispatcher and
// every command's argument reading). Every call must be answered exactly once
// and nothing may crash. Commands run against a private home folder, fake
// screens, a URL opener that opens nothing, the platform's protection and
// process list, and model services on a closed port of 127.0.0.1.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/page_calls.h"
#include "commands/analysis/analysis_commands.h"
#include "commands/analysis/persona_resolution.h"
#include "framework/bridge.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_url_opener.h"
#include "platform/fake/fake_window_lookup.h"
#include "platform/linux/linux_user_protection.h"
#include "platform/linux/proc_running_processes.h"
#include "platform/services.h"
#include "support/fakes.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class CountingReply final : public fw::CallReply {
 public:
  void send(std::string) override { ++answers; }
  void refuse(std::string) override { ++answers; }
  std::atomic<int> answers{0};
};

class NoPages final : public fw::DeliverySink {
 public:
  bool page_alive(uint64_t, uint64_t) override { return false; }
  void push(uint64_t, std::string_view) override {}
};

// Commands not taken from the program's table: restart_app never answers by
// design; the analysis is set up below with fakes.
bool leave_out(const std::string& name) {
  return name == "restart_app" || name == "analyze_with_claude";
}

// A port of 127.0.0.1 that refuses every connection while the harness runs.
std::string closed_address() {
  static const int held = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  }();
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

struct Harness {
  Harness() {
    const std::string closed = closed_address();
    const CommandTable& program = command_table();
    for (const std::string& name : program.names()) {
      if (leave_out(name)) continue;
      const CommandEntry* entry = program.find(name);
      table.add(name, entry->kind, entry->run);
    }
    auto services = std::make_shared<AnalysisServices>(AnalysisServices{
        .models = ModelServices(ModelServiceAddresses{closed, closed, closed, closed}),
        .resolve_persona =
            [](std::string_view app_name, std::string_view window_title) {
              return resolve_persona_for_context(app_name, window_title);
            },
        .id_token = [](AuthState&, const UserProtection&)
            -> std::expected<std::string, std::string> { return "t"; },
        .backend_url = [closed] { return closed; }});
    add_analysis_commands(table, services);
    MonitorInfo monitor;
    monitor.id = 1;
    monitor.width = 64;
    monitor.height = 48;
    screens.monitors = {monitor};
    platform.screens = &screens;
    platform.windows = &windows;
    platform.protection = &protection;
    platform.urls = &opener;
    platform.processes = &processes;

    fw::Bridge::Hooks hooks;
    hooks.dispatch = [this](std::string_view name, std::string_view args, fw::ProgramCall call,
                            fw::Responder respond) {
      dispatch_command(table, pool, name, args, call_context(std::move(call), state, app, platform),
                       std::move(respond));
    };
    hooks.allowed = [](std::string_view, const qv::fw::Caller&) { return true; };
    hooks.wake = [] {};
    bridge = std::make_unique<fw::Bridge>(std::move(hooks));
  }

  void call(std::string_view message) {
    auto reply = std::make_shared<CountingReply>();
    bridge->handle_call(fw::Caller{"main", {1, 1}, true}, message, reply);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (reply->answers.load() == 0) {
      bridge->flush(sink);
      if (reply->answers.load() != 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "unanswered call: %.*s\n", static_cast<int>(message.size()),
                     message.data());
        std::abort();
      }
      std::this_thread::sleep_for(50us);
    }
    // A later second answer would show on one of the recent calls.
    recent.push_back(reply);
    if (recent.size() > 64) recent.pop_front();
    bridge->flush(sink);
    for (const auto& earlier : recent) {
      if (earlier->answers.load() != 1) {
        std::fprintf(stderr, "a call was answered %d times\n", earlier->answers.load());
        std::abort();
      }
    }
  }

  CommandTable table;
  TaskPool pool;
  AppState state;
  test::FakeAppHandle app;
  FakeScreenCapture screens;
  FakeWindowLookup windows;
  const LinuxUserProtection protection;
  FakeUrlOpener opener;
  const ProcRunningProcesses processes;
  PlatformServices platform;
  NoPages sink;
  std::unique_ptr<fw::Bridge> bridge;
  std::deque<std::shared_ptr<CountingReply>> recent;
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace
}  // namespace qv

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every file a command writes lands in a private home of this run.
  std::string home =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv-fuzz-XXXXXX";
  if (!::mkdtemp(home.data())) std::abort();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  if (::chdir(home.c_str()) != 0) std::abort();
  qv::harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& h = qv::harness();
  if ((data[0] & 1) == 0) {
    h.call(rest);  // the raw message a page posted
    return 0;
  }
  // A name from the table (or past its end, one it does not hold) with the
  // rest as the arguments' JSON text, valid or not.
  static const std::vector<std::string> names = h.table.names();
  const size_t pick = data[0] >> 1;
  const std::string name = pick < names.size() ? names[pick] : "no_such_command";
  std::string message = R"({"cmd":")" + name + R"(","args":)";
  message.append(rest);
  message += "}";
  h.call(message);
  return 0;
}
