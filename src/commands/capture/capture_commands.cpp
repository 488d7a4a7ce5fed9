/*
 * Fills the command table with the capture, cursor and window-lookup commands. The handlers read
 * their arguments first, then check the platform services they cannot do without, and then call
 * the function that does the work, whose result they return as it is. Cached data comes from the
 * application state in the call's context, live data from the platform's services. A failure goes
 * back to the caller as an error text.
 */
#include "commands/capture/capture_commands.h"

#include "commands/capture/screen_capture_commands.h"
#include "commands/capture/window_commands.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program without a display (or a test without fakes) answers instead of
// touching what is not there.
constexpr std::string_view kNoScreens = "Screen capture is not available";
constexpr std::string_view kNoWindows = "Window lookup is not available";

}  // namespace

void add_capture_commands(CommandTable& table) {
  table.add_async(
      "capture_screen", [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
        // Read before the services are checked, so a bad crop is reported as such even where there
        // is no screen capture.
        auto crop = crop_params_arg(args);
        if (!crop) return std::unexpected(crop.error());
        if (!ctx.platform || !ctx.platform->screens)
          return std::unexpected(std::string(kNoScreens));
        // Only the screens are dereferenced here, hence the check above; the window lookup is
        // passed on unchecked.
        return capture_screen(
            *ctx.state,
            CaptureTools{*ctx.platform->screens, ctx.platform->png_encoders, ctx.platform->windows},
            *crop);
      });
  table.add_async(
      "get_cached_screenshot", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
        if (!ctx.platform) return get_cached_screenshot(*ctx.state, nullptr);
        // The encoders are a member, so their address alone is never null: tying it to the screens
        // gives the callee both pointers or neither.
        return get_cached_screenshot(*ctx.state,
                                     ctx.platform->screens ? &ctx.platform->png_encoders : nullptr,
                                     ctx.platform->screens);
      });
  table.add_async("get_cached_window_info",
                  [](const CallArgs&, const CallContext& ctx) -> CommandResult {
                    return get_cached_window_info(*ctx.state);
                  });
  table.add_async("set_cursor_hidden",
                  [](const CallArgs& args, const CallContext&) -> CommandResult {
                    auto hidden = args.boolean("hidden");
                    if (!hidden) return std::unexpected(hidden.error());
                    return set_cursor_hidden(*hidden);
                  });
  table.add_async("get_window_at_point",
                  [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                    auto x = args.number("x");
                    if (!x) return std::unexpected(x.error());
                    auto y = args.number("y");
                    if (!y) return std::unexpected(y.error());
                    // Both the platform and its lookup may be null, and the call below
                    // dereferences them.
                    if (!ctx.platform || !ctx.platform->windows)
                      return std::unexpected(std::string(kNoWindows));
                    return get_window_at_point(*ctx.platform->windows, *x, *y);
                  });
  table.add_async("get_active_window_info",
                  [](const CallArgs&, const CallContext& ctx) -> CommandResult {
                    if (!ctx.platform || !ctx.platform->windows)
                      return std::unexpected(std::string(kNoWindows));
                    return get_active_window_info(*ctx.platform->windows);
                  });
}

}  // namespace qv
