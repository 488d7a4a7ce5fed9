#include "commands/shell/shell_commands.h"

#include <chrono>
#include <thread>

namespace qv {

void add_shell_commands(CommandTable& table) {
  // This build is never a development build.
  table.add_sync("is_dev_build", [](const CallArgs&, const CallContext&) -> CommandResult {
    return JsonValue(false);
  });
  // The program ends and starts again; the page's call is never answered, so
  // this task waits for the end of the process.
  table.add_async("restart_app", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    if (ctx.app) ctx.app->request_restart();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
}

}  // namespace qv
