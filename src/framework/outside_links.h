#pragma once

// Links that leave the app: a page's link to the web opens in the browser.

#include <expected>
#include <string>
#include <string_view>

namespace qv::fw {

// Opens an http(s) URL in the user's default browser through the platform's
// opener; anything else is refused.
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace qv::fw
