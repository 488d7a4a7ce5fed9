#pragma once

#include "framework/app_config.h"

namespace qv {

// The application's fixed description: the main window, the pages, the
// capability table, the default icon and the deep-link scheme.
fw::AppConfig generated_context();

}  // namespace qv
