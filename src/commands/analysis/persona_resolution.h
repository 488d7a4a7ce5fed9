#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/persona.h"

namespace qv {

// The role text and the preferred provider of one analysis.
struct ResolvedPersona {
  std::string persona_directive;
  // "claude", "openai", "gemini" or "aiand" from the catalog; from a custom
  // persona whatever it holds, possibly empty.
  std::string model;
  bool operator==(const ResolvedPersona&) const = default;
};

// For a category the catalog has no usable entry for.
inline constexpr std::string_view FALLBACK_PERSONA_DIRECTIVE =
    "Act as an intuitive OS accessibility companion.";
inline constexpr std::string_view kFallbackModel = "claude";

// Gives the user's personas in list order; asked only when the application is
// not blocked.
using PersonaSource = std::function<std::vector<CustomPersona>()>;

// Whether the application (its name as received) is on the catalog's privacy
// block list. Only the name decides; a window title may mention anything.
bool on_privacy_block_list(std::string_view app_name);

// Decides from the application name and window title (as received) whether the
// capture may be analysed (none: it is on the privacy block list), and with
// which directive and preferred model: the first matching custom persona, else
// the catalog's category. Changes nothing, logs nothing.
std::optional<ResolvedPersona> resolve_persona_for_context(std::string_view app_name,
                                                           std::string_view window_title,
                                                           const PersonaSource& personas);

// The same with the user's stored personas (load_custom_personas), read afresh.
std::optional<ResolvedPersona> resolve_persona_for_context(std::string_view app_name,
                                                           std::string_view window_title);

}  // namespace qv
