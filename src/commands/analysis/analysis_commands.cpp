#include "commands/analysis/analysis_commands.h"

#include <stop_token>

#include "base/stop_scope.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program (or a test) run without the platform's protection answers instead.
constexpr std::string_view kNoProtection = "Protected storage is not available";

// The life of the calling window, where an analysis ends with it: the
// overlay's. A call from elsewhere runs to its end.
std::stop_token window_life(const CallContext& ctx) {
  if (ctx.window_label != kOverlayLabel || !ctx.state) return {};
  auto life = ctx.state->overlay_life.get();
  return life ? life->get_token() : std::stop_token();
}

// Runs `analysis` with a stop request when the program quits or `life` ends:
// its transfer is cut at once.
template <class F>
CommandResult until_stopped(std::stop_token life, F&& analysis) {
  std::stop_source stop;
  auto request = [&stop] { stop.request_stop(); };
  const std::stop_callback on_quit(current_stop_token(), request);
  const std::stop_callback on_close(std::move(life), request);
  const StopScope scope(stop.get_token());
  return analysis();
}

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
                    return until_stopped(window_life(ctx), [&] {
                      return analyze_with_claude(*request, *ctx.state, *ctx.platform->protection,
                                                 **channel, *services);
                    });
                  });
}

}  // namespace qv
