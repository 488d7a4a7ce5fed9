/*
 * Passes the command line to qv::run and returns its result, with automation fixed when the
 * program is built.
 */
#include "app/run.h"

#ifndef QV_AUTOMATION
#define QV_AUTOMATION 0
#endif

int main(int argc, char** argv) {
  qv::RunOptions options;
  options.automation = QV_AUTOMATION != 0;
  return qv::run(argc, argv, options);
}
