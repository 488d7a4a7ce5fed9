#pragma once

// An application with fake windows, for the overlay's tests.

#include "support/fakes.h"

namespace qv::test {

class OverlayApp : public FakeAppHandle {
 public:
  FakeWindows window_host;
  WindowHost* windows() override { return &window_host; }
};

}  // namespace qv::test
