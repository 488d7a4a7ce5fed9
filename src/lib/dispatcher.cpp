#include "lib/dispatcher.h"

#include <fmt/format.h>

#include "lib/shell.h"

namespace qv {

// TEMPORARY(records): the command table replaces this file.
void dispatch_command(std::string_view name, std::string_view, CallContext ctx, Responder respond) {
  if (name == "is_dev_build") return respond(JsonValue(is_dev_build()));
  if (name == "restart_app") {
    if (ctx.app) restart_app(*ctx.app);
    return;  // never answers
  }
  respond(std::unexpected(fmt::format("Command {} not found", name)));
}

}  // namespace qv
