#include "commands/analysis/analysis_commands.h"

#include "lib/command_args.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program (or a test) run without the platform's protection answers instead.
constexpr std::string_view kNoProtection = "Protected storage is not available";

}  // namespace

void add_analysis_commands(CommandTable& table) {
  add_analysis_commands(table, default_analysis_services());
}

void add_analysis_commands(CommandTable& table, std::shared_ptr<const AnalysisServices> services) {
  table.add_async("analyze_with_claude",
                  [services](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                    auto request = analyze_request_arg(args);
                    if (!request) return std::unexpected(std::move(request.error()));
                    auto channel = channel_arg(args, ctx, "onEvent");
                    if (!channel) return std::unexpected(std::move(channel.error()));
                    if (!ctx.platform || !ctx.platform->protection)
                      return std::unexpected(std::string(kNoProtection));
                    return analyze_with_claude(*request, *ctx.state, *ctx.platform->protection,
                                               **channel, *services);
                  });
}

}  // namespace qv
