#pragma once

#include <string>

namespace qv {

// An operating-system failure, shown as "message (os error N)".
struct IoError {
  int code = 0;
  std::string text() const;
};

// The error of the last failed system call.
IoError last_io_error();

}  // namespace qv
