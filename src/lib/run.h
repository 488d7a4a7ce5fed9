#pragma once

#include <functional>

#include "framework/app_config.h"

namespace qv {

struct RunOptions {
  // Lets WebKitWebDriver drive the program; test builds only.
  bool automation = false;
  // Builds the application context; generated_context when empty.
  std::function<fw::AppConfig()> build_context;
};

// Starts the program and returns its exit code.
int run(int argc, char** argv, const RunOptions& options = {});

}  // namespace qv
