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
#include "base/window_options.h"
#include "framework/bridge.h"

namespace qv::fw {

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
