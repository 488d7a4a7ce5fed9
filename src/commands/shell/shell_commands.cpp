#include "commands/shell/shell_commands.h"

#include <condition_variable>
#include <mutex>

#include "base/stop_scope.h"

namespace qv {
namespace {

// Returns once `stop` is requested; never when it cannot be.
void wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait(lock, stop, [] { return false; });
}

}  // namespace

void add_shell_commands(CommandTable& table) {
  // This build is never a development build.
  table.add_sync("is_dev_build", [](const CallArgs&, const CallContext&) -> CommandResult {
    return JsonValue(false);
  });
  // The program ends and starts again; the page's call is never answered: the
  // task waits until the ending program stops its tasks, by which time no
  // page is left to hear it.
  table.add_async("restart_app", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    if (ctx.app) ctx.app->request_restart();
    wait_for_stop(current_stop_token());
    return nullptr;
  });
}

}  // namespace qv
