#pragma once

#include <cstdint>
#include <string>

namespace qv {

// A captured image: standard base64 PNG text without a data-URL prefix.
struct CaptureResult {
  std::string base64_image;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CaptureResult&) const = default;
};

// A window's identity; either text may be empty.
struct WindowInfo {
  std::string app_name;
  std::string title;
  bool operator==(const WindowInfo&) const = default;
};

}  // namespace qv
