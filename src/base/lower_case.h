#pragma once

#include <string>
#include <string_view>

namespace qv {

// Full Unicode lower-casing of UTF-8 text, locale-independent: multi-character
// mappings (U+0130 gives "i" and U+0307) and the final-sigma rule apply, so the
// result may differ in length from the input. Ill-formed bytes pass unchanged.
std::string to_lower_full(std::string_view text);

}  // namespace qv
