#include "app/run.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/command_table.h"
#include "app/context.h"
#include "app/page_calls.h"
#include "app/setup.h"
#include "app/shell.h"
#include "base/log.h"
#include "framework/application.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "lib/task_pool.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/linux_user_protection.h"
#include "platform/linux/proc_running_processes.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_lookup.h"
#include "platform/main_thread.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/stack_thread.h"

namespace qv {
namespace {

// The stack of the thread that builds the start options.
constexpr size_t kContextStackSize = size_t{8} * 1024 * 1024;

// How long an ending program waits for its running tasks once it has asked
// them to stop; the process ends within a second either way.
constexpr auto kTaskGrace = std::chrono::milliseconds(500);

// Asks every running task to stop and waits for them, serving meanwhile what
// they still send to the main thread; false when one is still running.
bool end_tasks(TaskPool& pool) {
  pool.stop();
  return serve_main_until(std::chrono::steady_clock::now() + kTaskGrace,
                          [&pool] { return pool.wait(std::chrono::milliseconds(0)); });
}

void start_again(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto executable = current_executable();
  if (!executable) {
    // Nothing to start; we still end with 0.
    log("[Quorvane] restart failed: {}", executable.error());
    return;
  }
  if (auto started = spawn_detached(*executable, restart_arguments(args)); !started)
    log("[Quorvane] restart failed: {}", started.error());
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
  // What a launcher left open for us goes no further, not even into the web
  // engine's helper processes.
  keep_descriptors_from_started_processes();
  // The state and the services outlive the application and every task: the
  // tasks are stopped and joined before run() returns.
  // They report the desktop in the units the framework places windows in,
  // which only the application knows once it runs.
  AppState state;
  std::shared_ptr<fw::AppRemote> remote;
  auto scale = [&remote] { return remote ? static_cast<uint32_t>(remote->desktop_scale()) : 1u; };
  X11ScreenCapture screens({}, X11ScreenCapture::Method::kSharedMemory, scale);
  X11WindowLookup window_lookup({}, scale);
  std::unique_ptr<ScreenCapture> wrapped =
      options.wrap_screens ? options.wrap_screens(screens) : nullptr;
  X11GlobalShortcuts shortcuts;
  const LinuxUserProtection protection;
  const GioUrlOpener urls;
  const ProcRunningProcesses processes;
  PlatformServices platform{.screens = wrapped ? wrapped.get() : &screens,
                            .windows = &window_lookup,
                            .shortcuts = &shortcuts,
                            .protection = &protection,
                            .urls = &urls,
                            .processes = &processes};
  fw::Application app;  // the builder, with its services
  remote = app.remote();
  auto shell = std::make_shared<Shell>(app.remote(), platform);
  app.set_automation(options.automation);
  app.set_command_handler([shell, &state, &platform](std::string_view name, std::string_view args,
                                                     fw::ProgramCall call, fw::Responder respond) {
    dispatch_command(name, args, call_context(std::move(call), state, *shell, platform),
                     std::move(respond));
  });
  app.set_background(
      [](std::function<void()> work) { default_task_pool().spawn(std::move(work)); });
  app.set_url_opener(*platform.urls);
  app.set_setup([&state, shell](fw::Application& a) { return setup_app(a, state, *shell); });
  app.set_second_start_handler([&app] { show_main_window(app); });

  // The start options are built on a thread with a large stack; the main thread waits.
  std::optional<fw::StartOptions> start_options;
  std::string failure;
  auto started = run_on_thread_with_stack(kContextStackSize, [&] {
    try {
      auto built =
          options.build_start_options ? options.build_start_options() : build_start_options();
      if (built) {
        start_options = std::move(*built);
      } else {
        failure = built.error();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
  });
  if (!started) {
    log_line(started.error());
    return 101;
  }
  if (!start_options) {
    log("[Quorvane] the generated application context failed during its creation: {}", failure);
    return 101;
  }

  const int loop_code = app.run(std::move(*start_options), argc, argv);
  const bool ended = end_tasks(default_task_pool());
  const bool restart = loop_code == kRestartExitCode || shell->restart_requested();
  const int code = restart ? 0 : loop_code;
  if (restart) {
    // The new process registers the same shortcut at once: ours must be gone first.
    (void)shortcuts.unregister_all();
    start_again(argc, argv);
  }
  if (!ended) {
    // A task blocked past its stop still points at the state; leave without
    // destroying anything under it.
    log_line("[Quorvane] a task did not stop in time; ending without waiting for it");
    std::_Exit(code);
  }
  return code;
}

}  // namespace qv
