#include "framework/outside_links.h"

#include "framework/app_origin.h"
#include "platform/url_opener.h"

namespace qv::fw {

std::expected<void, std::string> open_in_browser(std::string_view url) {
  if (!is_web_url(url)) return std::unexpected(std::string("unsupported scheme"));
  return url_opener().open(url);
}

}  // namespace qv::fw
