/*
 * Puts an excerpt of the command's name into a fixed sentence.
 */
#include "base/call_texts.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace qv {

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", quoted_excerpt(name));
}

}  // namespace qv
