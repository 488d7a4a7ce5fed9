#pragma once

// What the bridge and a page's process agree on for a batch of pushed items
// too large to go as a script (the web process kept every such script's text
// for good): the bridge sends the page message kPushedItems, parameters (the
// batch's length in bytes), with a sealed memory file holding the batch's JSON
// array text first in its list; the page's process hands that text, as a
// string, to the page's receiver kPageReceiver, and lets the file go.

#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kPushedItems = "qv-pushed-items";
inline constexpr std::string_view kPageReceiver = "__qvReceive";

}  // namespace qv::fw
