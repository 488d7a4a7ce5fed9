#pragma once

#include "base/png_encoder.h"
#include "platform/global_shortcuts.h"
#include "platform/running_processes.h"
#include "platform/screen_capture.h"
#include "platform/url_opener.h"
#include "platform/user_protection.h"
#include "platform/window_lookup.h"

namespace qv {

// The one way to the platform's services, for the commands (through their
// call context), the set-up steps and the framework alike. The program makes
// one set at start (the Linux ones, src/app/run.cpp) that lives as long as
// the process; tests fill in the fakes they need. A service left null is one
// the program runs without: whoever needs it answers so, and reaches for no
// other.
struct PlatformServices {
  ScreenCapture* screens = nullptr;
  WindowLookup* windows = nullptr;
  GlobalShortcuts* shortcuts = nullptr;
  const UserProtection* protection = nullptr;  // seals provider keys and the refresh token
  const UrlOpener* urls = nullptr;             // the user's browser
  const RunningProcesses* processes = nullptr;
  // Encoders whose buffers serve one capture after another.
  PngEncoderPool png_encoders{};
};

}  // namespace qv
