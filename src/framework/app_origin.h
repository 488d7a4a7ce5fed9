#pragma once

// The program's own origin, from which its pages are served, and the rules for
// leaving it. Pure: no GTK.

#include <string>
#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kAppScheme = "qvapp";
inline constexpr std::string_view kAppHost = "localhost";

// "index.html" -> "qvapp://localhost/index.html". An absolute http(s) URL is kept.
std::string page_url(std::string_view page);

bool is_app_origin(std::string_view uri);
bool is_web_url(std::string_view uri);  // http: or https:

struct NavigationRequest {
  std::string uri;
  bool new_window = false;  // the page asked for another window (target, window.open)
  bool link_click = false;  // a click on a link
  bool user_gesture = false;
  bool modifier_held = false;  // Ctrl or Shift
  std::string target;          // the link's target frame name
  std::string initial_url;     // what the native side itself loaded into this view
};

enum class NavigationVerdict { allow, refuse, open_outside };

// Pages never leave the app's origin and never open windows; a click on an
// http(s) link marked to open elsewhere (target "_blank") goes to the user's
// browser instead.
NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace qv::fw
