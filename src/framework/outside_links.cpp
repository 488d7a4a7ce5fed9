/*
 * Passes a URL to the opener only if is_web_url accepts it, and returns the opener's result
 * unchanged.
 */
#include "framework/outside_links.h"

#include "framework/app_origin.h"

namespace qv::fw {

std::expected<void, std::string> open_in_browser(const UrlOpener& urls, std::string_view url) {
  if (!is_web_url(url)) return std::unexpected(std::string("unsupported scheme"));
  return urls.open(url);
}

}  // namespace qv::fw
