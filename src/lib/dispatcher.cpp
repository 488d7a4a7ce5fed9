#include "lib/dispatcher.h"

#include <exception>
#include <string>

#include <fmt/format.h>

namespace qv {

namespace {

void run_wrapper(const CommandWrapper& wrapper, std::string name, std::string_view args_json,
                 const CallContext& ctx, const Responder& respond) {
  CommandResult result;
  try {
    CallArgs args(name, args_json);
    result = wrapper(args, ctx);
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("Command {} failed: {}", name, e.what()));
  } catch (...) {
    result = std::unexpected(fmt::format("Command {} failed", name));
  }
  if (respond) respond(std::move(result));
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

void dispatch_command(const CommandTable& table, TaskPool& pool, std::string_view name,
                      std::string_view args_json, CallContext ctx, Responder respond) {
  const CommandEntry* entry = table.find(name);
  if (!entry) {
    if (respond) respond(std::unexpected(command_not_found_text(name)));
    return;
  }
  if (entry->kind == CommandKind::kSynchronous) {
    run_wrapper(entry->run, std::string(name), args_json, ctx, respond);
    return;
  }
  // The table outlives every task; the call's texts are copied into the task.
  const CommandWrapper* wrapper = &entry->run;
  try {
    pool.spawn([wrapper, name = std::string(name), args = std::string(args_json),
                ctx = std::move(ctx),
                respond]() mutable { run_wrapper(*wrapper, std::move(name), args, ctx, respond); });
  } catch (const std::exception& e) {
    if (respond) respond(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
  }
}

}  // namespace qv
