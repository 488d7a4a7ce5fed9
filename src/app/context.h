#pragma once

#include <expected>
#include <string>

#include "config/app_config.h"
#include "framework/start_options.h"

namespace qv {

// What the framework is started with, from the application context: its
// windows, pages, capability set, icon and deep-link schemes.
fw::StartOptions start_options(AppContext context);

// The application context of the program (its built-in pages), as the
// framework takes it.
std::expected<fw::StartOptions, std::string> build_start_options();

}  // namespace qv
