#pragma once

#include <expected>
#include <string>

#include "config/app_config.h"
#include "framework/app_config.h"

namespace qv {

// What the framework is started with, from the application context: its
// windows, pages, capability set, icon and deep-link schemes.
fw::AppConfig framework_config(AppContext context);

// The application context of the program (its built-in pages), as the
// framework takes it.
std::expected<fw::AppConfig, std::string> build_framework_config();

}  // namespace qv
