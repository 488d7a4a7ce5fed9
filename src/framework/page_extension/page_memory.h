#pragma once

// What the page extension offers the program's own pages beside the shared
// picture: kMemoryGlobal.collect() says the page has just let go of much (a
// history entry of megabytes), and its script memory is collected shortly
// after.

#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kMemoryGlobal = "qvPageMemory";

}  // namespace qv::fw
