#pragma once

// The provider-key store: one protected file per provider in the data folder,
// and a cache in AppState that the analysis reads. No key text is ever
// written to a log or to the standard streams.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "lib/app_state.h"
#include "lib/command.h"
#include "platform/user_protection.h"

namespace qv {

// What binds one family of key commands to its provider.
struct ProviderKeySlot {
  std::string_view file_name;
  Guarded<std::optional<std::string>> AppState::*cache;
  std::string_view save_failure;  // "{}" takes the system's message
};

inline constexpr ProviderKeySlot kClaudeKeySlot{"api_key", &AppState::api_key,
                                                "Failed to save API key: {}"};
inline constexpr ProviderKeySlot kOpenAiKeySlot{"openai_key", &AppState::openai_key,
                                                "Failed to save OpenAI key: {}"};
inline constexpr ProviderKeySlot kGeminiKeySlot{"gemini_key", &AppState::gemini_key,
                                                "Failed to save Gemini key: {}"};
inline constexpr ProviderKeySlot kAiandKeySlot{"aiand_key", &AppState::aiand_key,
                                               "Failed to save Ai& key: {}"};

// The order in which the keys are loaded at start-up.
inline constexpr std::array kProviderKeySlots{kClaudeKeySlot, kOpenAiKeySlot, kGeminiKeySlot,
                                              kAiandKeySlot};

// The one window whose page may read keys back.
inline constexpr std::string_view kKeyReaderWindow = "main";
inline constexpr std::string_view kNotAllowedFromWindow = "Not allowed from this window";

// set_api_key and its twins: stores the trimmed key (an empty one included)
// in the file, then in the cache; answers null.
CommandResult set_provider_key(const ProviderKeySlot& slot, AppState& state, std::string_view key,
                               const UserProtection& protection);

// get_api_key and its twins: the cached key, else the file's (not cached),
// else null. Only the window "main" gets an answer.
CommandResult get_provider_key(const ProviderKeySlot& slot, AppState& state,
                               std::string_view window_label, const UserProtection& protection);

// delete_api_key and its twins: removes the file (failures ignored), empties
// the cache; answers null.
CommandResult delete_provider_key(const ProviderKeySlot& slot, AppState& state);

// The start-up load: fills the caches from the four files, and rewrites a key
// found as plain text in the protected form. Never fails.
void restore_provider_keys(AppState& state, const UserProtection& protection);

}  // namespace qv
