#pragma once

#include <string_view>

#include <fmt/format.h>

namespace qv {

// Writes one whole line to standard error in a single write, so lines from
// several threads never interleave.
void log_line(std::string_view line);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The same for standard output.
void print_line(std::string_view line);

}  // namespace qv
