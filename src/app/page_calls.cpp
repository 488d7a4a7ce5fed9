/*
 * Turns a page's call into a command context. The state, application handle and platform are
 * stored as plain pointers, so they must outlive it.
 */
#include "app/page_calls.h"

#include <utility>

namespace qv {

CallContext call_context(fw::ProgramCall call, AppState& state, AppHandle& app,
                         PlatformServices& platform) {
  CallContext ctx;
  ctx.window_label = std::move(call.window_label);
  ctx.state = &state;
  ctx.app = &app;
  ctx.platform = &platform;
  ctx.open_channel = std::move(call.open_channel);
  return ctx;
}

}  // namespace qv
