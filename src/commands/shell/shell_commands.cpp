#include "commands/shell/shell_commands.h"

namespace qv {

void add_shell_commands(CommandTable& table) {
  // This build is never a development build.
  table.add_sync("is_dev_build", [](const CallArgs&, const CallContext&) -> CommandResult {
    return JsonValue(false);
  });
}

}  // namespace qv
