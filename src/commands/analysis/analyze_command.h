#pragma once

// analyze_with_claude: one marked capture analysed, its answer streamed to the
// page's channel piece by piece.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/analysis/persona_resolution.h"
#include "commands/analysis/providers.h"
#include "lib/app_state.h"
#include "lib/command.h"
#include "platform/user_protection.h"
#include "records/analysis.h"

namespace qv {

inline constexpr std::string_view kNoApiKeyText =
    "No API key configured. Add at least one key in Quorvane settings.";
inline constexpr std::string_view kPrivacyBlockedText = "PRIVACY_BLOCKED";

// What an analysis reaches outside itself.
struct AnalysisServices {
  ModelServices models;
  // None when the application is on the privacy block list.
  std::function<std::optional<ResolvedPersona>(std::string_view app_name,
                                               std::string_view window_title)>
      resolve_persona;
  // A valid identity token of the signed-in user, or the text the analysis
  // fails with; `protection` seals a refresh token handed out meanwhile.
  std::function<std::expected<std::string, std::string>(AuthState&,
                                                        const UserProtection& protection)>
      id_token;
  // The hosted service's base address.
  std::function<std::string()> backend_url;
  // Whether an application name is on the privacy block list: asked of the
  // names of the applications that show in the mark, which the capture kept.
  std::function<bool(std::string_view app_name)> privacy_blocked = on_privacy_block_list;
};

// Runs one analysis: the hosted service for a signed-in user, else a model
// service with the user's own key. With the user's own key the privacy block
// list decides from the application in the request and from every one of
// which a part shows in the marked capture, as the screen was when the overlay
// froze it (AreasBeneath). Every message is sent on `channel` before this
// returns; null on success, else the error text.
CommandResult analyze_with_claude(const AnalyzeRequest& request, AppState& state,
                                  const UserProtection& protection, Channel& channel,
                                  const AnalysisServices& services);

// The running program's services: the model services' public addresses, the
// stored personas over the built-in catalog, the account's identity token and
// the hosted service's address (its override file read at every call).
std::shared_ptr<AnalysisServices> default_analysis_services();

}  // namespace qv
