/*
 * Logs one line and returns 0 without opening a window.
 */
#include "lib/run.h"

#include "base/log.h"

namespace qv {

int run(int, char**) {
  log_line("[Quorvane] the desktop shell is not built yet");
  return 0;
}

}  // namespace qv
