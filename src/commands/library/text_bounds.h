#pragma once

// The longest texts the history and persona stores take. No real use comes
// near them; they keep one careless or hostile value from being written, and
// then read and written again by every later call.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// A name, a title, an id, a time.
inline constexpr size_t kShortTextLimit = size_t{64} * 1024;
// An answer, a persona's directive, a document's text: a model's whole context
// holds less.
inline constexpr size_t kLongTextLimit = size_t{1024} * 1024;
// An answer, in bytes of UTF-8: the longest result_text the history keeps, and
// so the longest answer an analysis gives. A longer one ends the analysis with
// an error: never shown or kept as though it were whole.
inline constexpr size_t kAnswerLimit = size_t{1024} * 1024;
// A crop as base64 PNG text: a whole 4K screen of noise encodes to about 44 MB.
inline constexpr size_t kImageTextLimit = size_t{64} * 1024 * 1024;

struct BoundedText {
  std::string_view name;
  std::string_view text;
  size_t limit;
};

// "<name> is longer than <limit> bytes" for the first text past its limit.
std::optional<std::string> text_past_bound(std::span<const BoundedText> texts);

}  // namespace qv
