/*
 * Checks texts in the order given and reports the first one over its limit; a text exactly at its
 * limit passes.
 */
#include "commands/library/text_bounds.h"

#include <fmt/format.h>

namespace qv {

std::optional<std::string> text_past_bound(std::span<const BoundedText> texts) {
  for (const BoundedText& t : texts) {
    if (t.text.size() > t.limit) return fmt::format("{} is longer than {} bytes", t.name, t.limit);
  }
  return std::nullopt;
}

}  // namespace qv
