#pragma once

#include <expected>
#include <functional>
#include <string>

#include "framework/app_config.h"

namespace qv {

struct RunOptions {
  // Lets WebKitWebDriver drive the program; test builds only.
  bool automation = false;
  // Builds the application context; the program's own when empty.
  std::function<std::expected<fw::AppConfig, std::string>()> build_context;
};

// Starts the program and returns its exit code.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace qv
