#pragma once

// Sends a page a batch of pushed items as data, through the page extension
// (page_extension/pushed_items.h), so that no script is made of it.

#include <webkit2/webkit2.h>

#include <string_view>

namespace qv::fw {

// False when the batch could not be put in a memory file.
bool send_items_as_data(WebKitWebView* view, std::string_view batch);

}  // namespace qv::fw
