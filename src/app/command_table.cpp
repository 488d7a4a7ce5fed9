/*
 * Gathers the commands of every area into one table and runs calls by name against it. Each add
 * function writes its group into the table passed to it; the finished table is then only handed
 * out as const.
 */
#include "app/command_table.h"

#include "commands/account/account_commands.h"
#include "commands/analysis/analysis_commands.h"
#include "commands/capture/capture_commands.h"
#include "commands/capture/overlay_commands.h"
#include "commands/library/history_commands.h"
#include "commands/library/image_viewer.h"
#include "commands/library/library_commands.h"
#include "commands/library/persona_commands.h"
#include "commands/library/running_apps.h"
#include "commands/shell/shell_commands.h"
#include "lib/dispatcher.h"
#include "lib/task_pool.h"

namespace qv {

namespace {

// Each group of commands once, area by area (the folders of src/commands/).
CommandTable build_command_table() {
  CommandTable table;
  // account/
  add_account_commands(table);
  // analysis/
  add_analysis_commands(table);
  // capture/
  add_capture_commands(table);
  add_overlay_commands(table);
  // library/
  add_library_commands(table);
  add_persona_commands(table);
  add_history_commands(table);
  add_running_apps_commands(table);
  add_image_viewer_commands(table);
  // shell/
  add_shell_commands(table);
  return table;
}

}  // namespace

const CommandTable& command_table() {
  // Initialisation of a local static is thread-safe, so concurrent first calls still build the
  // table once and the others wait for it.
  static const CommandTable table = build_command_table();
  return table;
}

void dispatch_command(std::string_view name, std::string_view args_json, CallContext ctx,
                      Responder respond) {
  // Calls the overload that takes a table and a pool, not itself. The context and responder are
  // moved on, so the call's ownership goes with them.
  dispatch_command(command_table(), default_task_pool(), name, args_json, std::move(ctx),
                   std::move(respond));
}

}  // namespace qv
