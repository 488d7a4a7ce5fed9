#pragma once

#include <string>

#include "base/unique_fd.h"

namespace qv::test {

// Catches everything written to standard error (the program's log) while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and gives what was written meanwhile; later calls
  // give the same text.
  std::string finish();

 private:
  UniqueFd saved_;
  UniqueFd file_;
  std::string text_;
  bool finished_ = false;
};

}  // namespace qv::test
