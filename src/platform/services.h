#pragma once

#include "base/png_encoder.h"
#include "platform/screen_capture.h"
#include "platform/window_lookup.h"

namespace qv {

// The platform services that commands reach through their call context. The
// program makes one set at start (the X11 ones on Linux) that lives as long as
// the process; tests make fakes.
struct PlatformServices {
  ScreenCapture* screens = nullptr;
  WindowLookup* windows = nullptr;
  // Encoders whose buffers serve one capture after another.
  PngEncoderPool png_encoders;
};

}  // namespace qv
