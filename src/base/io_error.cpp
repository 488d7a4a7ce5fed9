#include "base/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qv {

std::string IoError::text() const {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* message = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", message, code);
}

IoError last_io_error() {
  return IoError{errno};
}

}  // namespace qv
