#pragma once

// Links that leave the app: a page's link to the web opens in the browser.

#include <expected>
#include <string>
#include <string_view>

#include "platform/url_opener.h"

namespace qv::fw {

// Opens an http(s) URL in the user's default browser through `urls`;
// anything else is refused.
std::expected<void, std::string> open_in_browser(const UrlOpener& urls, std::string_view url);

}  // namespace qv::fw
