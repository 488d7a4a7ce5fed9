/*
 * Builds the addresses of the app's own pages and decides where a page may go from there. Requests
 * for a new window are settled first; within a view, a page may move only inside the app's origin,
 * to an empty frame or to the URL the view was first given.
 */
#include "framework/app_origin.h"

#include <cctype>

namespace qv::fw {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string page_url(std::string_view page) {
  if (is_web_url(page)) return std::string(page);
  while (page.starts_with('/')) page.remove_prefix(1);
  std::string url(kAppScheme);
  url += "://";
  url += kAppHost;
  url += '/';
  url += page;
  return url;
}

bool is_app_origin(std::string_view uri) {
  std::string origin(kAppScheme);
  origin += "://";
  origin += kAppHost;
  if (!starts_with_ci(uri, origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_web_url(std::string_view uri) {
  return starts_with_ci(uri, "http://") || starts_with_ci(uri, "https://");
}

NavigationVerdict decide_navigation(const NavigationRequest& r) {
  if (r.new_window) {
    if (r.link_click && r.user_gesture && !r.modifier_held && r.target == "_blank" &&
        is_web_url(r.uri))
      return NavigationVerdict::open_outside;
    return NavigationVerdict::refuse;
  }
  if (is_app_origin(r.uri)) return NavigationVerdict::allow;
  // Empty frames inherit the page's origin.
  if (r.uri == "about:blank" || r.uri == "about:srcdoc") return NavigationVerdict::allow;
  // The match is exact, and an unset initial_url matches nothing, not even an empty address.
  if (!r.initial_url.empty() && r.uri == r.initial_url) return NavigationVerdict::allow;
  return NavigationVerdict::refuse;
}

}  // namespace qv::fw
