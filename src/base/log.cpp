/*
 * Builds each line together with its newline in one buffer and hands it straight to write(2),
 * without stdio buffering, for standard error and standard output alike.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv {
namespace {

void write_line(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::string_view rest = buf;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log
    }
    // After a short write, the next pass sends the rest.
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void log_line(std::string_view line) {
  write_line(STDERR_FILENO, line);
}
void print_line(std::string_view line) {
  write_line(STDOUT_FILENO, line);
}

}  // namespace qv
