#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "framework/start_options.h"
#include "platform/screen_capture.h"

namespace qv {

struct RunOptions {
  // Lets WebKitWebDriver drive the program; test builds only.
  bool automation = false;
  // Builds what the framework starts with; the program's own when empty.
  std::function<std::expected<fw::StartOptions, std::string>()> build_start_options;
  // Stands between the program and its screen capture (test builds only).
  std::function<std::unique_ptr<ScreenCapture>(ScreenCapture& screens)> wrap_screens;
};

// Starts the program and returns its exit code.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace qv
