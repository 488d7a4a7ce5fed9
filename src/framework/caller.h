#pragma once

// Who made a page call: what the bridge answers by and the capability check
// decides on.

#include <string>
#include <string_view>

#include "framework/page_registry.h"

namespace qv::fw {

struct Caller {
  std::string window_label;
  PageRef page{};           // the document that called
  bool app_origin = false;  // the page is one of the program's own
  // The label of the calling web view; a window here holds one web view,
  // labelled as the window.
  std::string webview_label{};
};

// A call from one of the program's own pages in window `label`.
inline Caller own_page_in(std::string_view label) {
  Caller caller;
  caller.window_label = label;
  caller.app_origin = true;
  caller.webview_label = label;
  return caller;
}

}  // namespace qv::fw
