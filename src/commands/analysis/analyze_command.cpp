/*
 * Carries one analysis from the request to its result, as a chain of checks that each may end it
 * early. A stored refresh token sends the request to the hosted service before any persona,
 * privacy or key step runs. Otherwise the persona and the names of applications beneath the mark
 * are tested first, then the prompts are built, and the debug switch, the user's keys and the
 * chosen provider are read in that order. Failures of a state lock are only returned, while a
 * privacy block or a missing key is also told to the page.
 */
#include "commands/analysis/analyze_command.h"

#include <algorithm>

#include "auth/service_urls.h"
#include "auth/token_refresh.h"
#include "base/guarded.h"
#include "base/log.h"
#include "commands/analysis/channel_sink.h"
#include "commands/analysis/hosted_analysis.h"
#include "commands/analysis/prompts.h"

namespace qv {
namespace {

// Success becomes a JSON null and an error text passes through unchanged. Nothing is sent on the
// channel here, so whoever produced the result must already have told the page what it should
// hear.
CommandResult outcome(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return JsonValue(nullptr);
}

CommandResult lock_failure() {
  return std::unexpected(std::string(kLockFailureText));
}

// The caches are copied one at a time, each lock held only for the copy.
std::expected<ProviderKeys, LockPoisoned> copy_keys(AppState& state) {
  // An empty cache leaves its field empty and still counts as copied; only a poisoned lock makes
  // `copy` return false. The || chain stops at the first such lock, and the keys copied so far are
  // dropped.
  ProviderKeys keys;
  auto copy = [](Guarded<std::optional<std::string>>& cache, std::optional<std::string>& out) {
    auto value = cache.get();
    if (value) out = std::move(*value);
    return value.has_value();
  };
  if (!copy(state.api_key, keys.api_key) || !copy(state.openai_key, keys.openai_key) ||
      !copy(state.gemini_key, keys.gemini_key) || !copy(state.aiand_key, keys.aiand_key)) {
    return std::unexpected(LockPoisoned{});
  }
  return keys;
}

}  // namespace

CommandResult analyze_with_claude(const AnalyzeRequest& request, AppState& state,
                                  const UserProtection& protection, Channel& channel,
                                  const AnalysisServices& services) {
  log("[API] analyze_with_claude: app=\"{}\" title=\"{}\"", request.app_name, request.window_title);
  ChannelAnswerSink sink(channel);

  // Only the presence of the token is read under the lock. The result has two layers: the outer
  // one says whether the lock could be taken, the inner one whether a user is signed in.
  const auto signed_in =
      state.auth_state.refresh_token.with([](const auto& token) { return token.has_value(); });
  if (!signed_in) return lock_failure();
  if (*signed_in) {
    // The lambda borrows `state`, `protection` and `services` by reference, which holds because
    // `hosted` is used only within this call.
    const HostedService hosted{
        .id_token = [&] { return services.id_token(state.auth_state, protection); },
        .base_url = services.backend_url};
    return outcome(analyze_via_backend(request, hosted, sink));
  }

  const auto persona = services.resolve_persona(request.app_name, request.window_title);
  // The request names the window that had the focus; the mark may show others.
  const auto beneath =
      state.areas_beneath.with([key = image_key(request.base64_image)](const AreasBeneath& areas) {
        return areas.app_names_for(key);
      });
  if (!beneath) return lock_failure();
  // `*beneath` tells whether names are kept for this image and `**beneath` is the list itself. One
  // blocked name is enough; without a list, the persona result alone decides.
  const bool blocked_beneath = *beneath && std::ranges::any_of(**beneath, [&](const auto& name) {
    return services.privacy_blocked(name);
  });
  if (!persona || blocked_beneath) {
    log_line("[API] blocked: app matched privacy blacklist");
    sink.on_error(kPrivacyBlockedText);
    return std::unexpected(std::string(kPrivacyBlockedText));
  }
  log("[API] category resolved, persona ready, preferred_model={}", persona->model);

  const std::string system_prompt =
      build_system_prompt(persona->persona_directive, request.language);
  const std::string user_message =
      build_user_message(request.app_name, request.window_title, request.user_question);

  // Read after the privacy test and before the keys, so a debug run still respects the block list
  // but needs no API key.
  const auto debug = state.debug_mode.get();
  if (!debug) return lock_failure();
  if (*debug) return outcome(send_debug_answer(system_prompt, user_message, sink));

  const auto keys = copy_keys(state);
  if (!keys) return lock_failure();
  const auto provider = choose_provider(persona->model, *keys);
  if (!provider) {
    sink.on_error(kNoApiKeyText);
    return std::unexpected(std::string(kNoApiKeyText));
  }
  // The key is dereferenced unchecked, so choose_provider must return only a provider whose key is
  // present in `keys`.
  return outcome(services.models.ask({.provider = *provider,
                                      .preferred_model = persona->model,
                                      .key = *keys->of(*provider),
                                      .base64_image = request.base64_image,
                                      .system_prompt = system_prompt,
                                      .user_message = user_message},
                                     sink));
}

std::shared_ptr<AnalysisServices> default_analysis_services() {
  // `privacy_blocked` is not named here and so keeps its default from the struct,
  // on_privacy_block_list.
  return std::make_shared<AnalysisServices>(
      AnalysisServices{.models = ModelServices(),
                       .resolve_persona =
                           [](std::string_view app_name, std::string_view window_title) {
                             return resolve_persona_for_context(app_name, window_title);
                           },
                       .id_token =
                           [](AuthState& auth, const UserProtection& protection) {
                             return get_valid_id_token(auth, protection);
                           },
                       .backend_url = [] { return read_backend_url(); }});
}

}  // namespace qv
