#include "app/run.h"

#include <exception>
#include <optional>

#include "app/command_table.h"
#include "app/context.h"
#include "app/setup.h"
#include "app/shell.h"
#include "base/log.h"
#include "framework/application.h"
#include "framework/process.h"
#include "framework/stack_thread.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_lookup.h"
#include "platform/services.h"

namespace qv {
namespace {

// The managed state outlives run(): tasks still running on worker threads at
// exit may hold on to it.
AppState& managed_state() {
  static AppState state;
  return state;
}

// The platform services outlive run() for the same reason. They report the
// desktop in the units the framework places windows in.
PlatformServices& platform_services(std::shared_ptr<fw::AppRemote> remote) {
  auto scale = [remote] { return static_cast<uint32_t>(remote->desktop_scale()); };
  static X11ScreenCapture screens({}, X11ScreenCapture::Method::kSharedMemory, scale);
  static X11WindowLookup windows({}, scale);
  static PlatformServices services{&screens, &windows, {}};
  return services;
}

void start_again(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto executable = fw::current_executable();
  if (!executable) return;  // nothing to start; we still end with 0
  if (auto started = fw::spawn_detached(*executable, restart_arguments(args)); !started)
    log("[Quorvane] restart failed: {}", started.error());
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
  fw::Application app;  // the builder, with its services
  AppState& state = managed_state();
  PlatformServices& platform = platform_services(app.remote());
  auto shell = std::make_shared<Shell>(app.remote(), std::make_shared<fw::X11GlobalShortcuts>());
  shell->set_platform(&platform);
  app.set_automation(options.automation);
  app.set_command_handler([shell, &state, &platform](std::string_view name, std::string_view args,
                                                     CallContext ctx, Responder respond) {
    ctx.state = &state;
    ctx.app = shell.get();
    ctx.platform = &platform;
    dispatch_command(name, args, std::move(ctx), std::move(respond));
  });
  app.set_setup([&state, shell](fw::Application& a) { return setup_app(a, state, *shell); });
  app.set_second_start_handler([&app] { show_main_window(app); });

  // The context is built on a thread with a large stack; the main thread waits.
  std::optional<fw::AppConfig> context;
  std::string failure;
  auto started = fw::run_on_thread_with_stack(fw::kContextStackSize, [&] {
    try {
      auto built = options.build_context ? options.build_context() : build_framework_config();
      if (built) {
        context = std::move(*built);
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
  if (!context) {
    log("[Quorvane] the generated application context failed during its creation: {}", failure);
    return 101;
  }

  const int code = app.run(std::move(*context), argc, argv);
  if (code == kRestartExitCode || shell->restart_requested()) {
    start_again(argc, argv);
    return 0;
  }
  return code;
}

}  // namespace qv
