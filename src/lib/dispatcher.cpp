/*
 * Finds the command's entry, runs its wrapper here or on the pool, and passes the result to the
 * responder. Both routes meet in run_entry, which picks the text or the plain wrapper and turns
 * exceptions into error results.
 */
#include "lib/dispatcher.h"

#include <exception>
#include <string>

#include <fmt/format.h>

namespace qv {

namespace {

// What `run` gives, or the error text of what it threw.
template <class Result, class Run>
Result guarded(const std::string& name, const Run& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Command {} failed: {}", name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("Command {} failed", name));
  }
}

void run_entry(const CommandEntry& entry, std::string name, std::string_view args_json,
               const CallContext& ctx, const Responder& respond) {
  if (entry.run_text) {
    // CallArgs is built inside the guarded lambda, so an exception from reading the arguments is
    // answered like one from the body.
    auto result =
        guarded<TextResult>(name, [&] { return entry.run_text(CallArgs(name, args_json), ctx); });
    if (respond) respond.answer_text(std::move(result));
    return;
  }
  auto result =
      guarded<CommandResult>(name, [&] { return entry.run(CallArgs(name, args_json), ctx); });
  // With an empty responder the command still runs and its result is dropped.
  if (respond) respond(std::move(result));
}

}  // namespace

void dispatch_command(const CommandTable& table, TaskPool& pool, std::string_view name,
                      std::string_view args_json, CallContext ctx, Responder respond) {
  const CommandEntry* entry = table.find(name);
  if (!entry) {
    if (respond) respond(std::unexpected(command_not_found_text(name)));
    return;
  }
  if (entry->kind == CommandKind::kSynchronous) {
    run_entry(*entry, std::string(name), args_json, ctx, respond);
    return;
  }
  // The table outlives every task; the call's texts are copied into the task.
  try {
    // The task may start after this call has returned, when the views are no longer valid. The
    // responder is copied, not moved, so the catch below can still answer if spawn throws, as when
    // no thread can be started.
    pool.spawn([entry, name = std::string(name), args = std::string(args_json),
                ctx = std::move(ctx),
                respond]() mutable { run_entry(*entry, std::move(name), args, ctx, respond); });
  } catch (const std::exception& e) {
    if (respond) respond(std::unexpected(fmt::format("Command {} failed: {}", name, e.what())));
  }
}

}  // namespace qv
