#pragma once

// What the framework is started with: the windows that exist from the start,
// the pages, who may call what, the icon and the deep-link schemes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgba_image.h"
#include "framework/bridge.h"

namespace qv::fw {

struct WindowOptions {
  std::string label;
  std::string page;  // an app page ("index.html") or an absolute http(s) URL
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  std::optional<int> x;  // none: the window manager places the window
  std::optional<int> y;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Shown at once over every other window, without the window manager: no
  // frame, placement, stacking or focus of its, so nothing waits for it. The
  // framework gives such a window the keyboard focus itself.
  bool bypass_window_manager = false;
  // Paints the screen beneath the window, as it is when the window is built
  // and darkened by a veil of black of this opacity, under the web view from
  // the window's first frame on, and hands it to the page (see docs/framework.md).
  // The window is not built when the screen cannot be copied.
  std::optional<double> frozen_screen_veil;
  // The same screen in memory (device pixels, no veil), when the caller holds
  // it: the page is given it instead of the server's copy, which is slow to read.
  std::shared_ptr<const qv::RgbaImage> frozen_screen_pixels;
  // The row of it, in pixels from the window's top, the page is given first
  // (the pointer's); none: the middle one.
  std::optional<int> frozen_screen_first_row;
};

// One response of the app's own origin.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};
using AssetResolver = std::function<AssetResponse(std::string_view path)>;

struct StartOptions {
  std::string product_name;            // the program's name in what it says to the user
  std::string identifier;              // the application id on the session bus
  std::vector<WindowOptions> windows;  // created when the loop starts
  RgbaImage default_icon;              // for windows without their own, and the tray
  AssetResolver resolve_asset;         // serves the app's origin
  AccessDecision allowed;              // framework commands per window label
  std::vector<std::string> deep_link_schemes;
  // App pages loaded once, at start, in the web process kept warm: the first
  // window that shows one then finds its code already compiled.
  std::vector<std::string> warm_pages;
  // An app page a throwaway transparent window over a frozen screen loads
  // once the start is over, so that the first such window the user opens
  // does not pay for the first of everything; empty: none.
  std::string warm_window_page;
  // Name of the framework command that opens links outside (the link handler's grant).
  std::string open_outside_command = "plugin:process|open";
};

}  // namespace qv::fw
