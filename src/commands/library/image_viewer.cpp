/*
 * Sizes, opens and feeds the capture window. Opening puts the image into the shared state first
 * and only then reloads or builds the window, because the page fetches the image with a second
 * command once it loads. The two commands share nothing but that stored image, so a later open
 * replaces what the next fetch returns.
 */
#include "commands/library/image_viewer.h"

#include <algorithm>
#include <cmath>

#include "lib/window_host.h"

namespace qv {
namespace {

constexpr double kViewerMargin = 128;
constexpr double kMaxWidth = 1800, kMaxHeight = 1200;
constexpr double kMinWidth = 400, kMinHeight = 300;

// The upper bound first, then the lower one, so a size past both ends at the lower.
int bounded(double pixels, double upper, double lower) {
  // The margin is added before the bounds: 1000 pixels wide gives 1128, 3000 gives 1800 and 100
  // gives 400, since 228 is below the minimum.
  return static_cast<int>(std::lround(std::max(std::min(pixels + kViewerMargin, upper), lower)));
}

WindowOptions viewer_window_options(double image_width, double image_height) {
  const ViewerSize size = viewer_size(image_width, image_height);
  WindowOptions window;
  window.label = std::string(kViewerLabel);
  window.page = "image_viewer.html";
  window.title = "Capture";
  window.width = size.width;
  window.height = size.height;
  window.resizable = true;
  window.decorations = true;
  window.focus = true;
  return window;
}

}  // namespace

ViewerSize viewer_size(double image_width, double image_height) {
  return {bounded(image_width, kMaxWidth, kMinWidth),
          bounded(image_height, kMaxHeight, kMinHeight)};
}

CommandResult open_image_viewer(AppState& state, AppHandle* app, std::string base64_image,
                                double image_width, double image_height) {
  // Stored before the window is touched, or a reloaded page could fetch the previous image. It
  // stays stored when a later step fails.
  if (!state.viewer_image.set(std::move(base64_image)))
    return std::unexpected(std::string(kLockFailureText));
  WindowHost* windows = app ? app->windows() : nullptr;
  if (!windows) return std::unexpected(std::string("no windows to build"));
  // An open viewer keeps its size and shows the new image once its page asks again.
  if (auto opened =
          windows->reload_or_build_window(viewer_window_options(image_width, image_height));
      !opened)
    return std::unexpected(std::move(opened.error()));
  return JsonValue(nullptr);
}

CommandResult get_viewer_image(AppState& state) {
  auto image = state.viewer_image.get();
  if (!image) return std::unexpected(std::string(kLockFailureText));
  // Two layers: the outer one is empty when the lock fails, the inner one when there is no image,
  // which is not an error.
  if (!*image) return JsonValue(nullptr);
  return JsonValue(std::move(**image));
}

void add_image_viewer_commands(CommandTable& table) {
  table.add_async(
      "open_image_viewer", [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
        auto image = args.text("base64Image");
        if (!image) return std::unexpected(std::move(image.error()));
        auto width = args.number("imgWidth");
        if (!width) return std::unexpected(std::move(width.error()));
        auto height = args.number("imgHeight");
        if (!height) return std::unexpected(std::move(height.error()));
        return open_image_viewer(*ctx.state, ctx.app, std::move(*image), *width, *height);
      });
  table.add_async("get_viewer_image", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    return get_viewer_image(*ctx.state);
  });
}

}  // namespace qv
