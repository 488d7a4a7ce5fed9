/*
 * Registers the provider-key, settings, debug-flag and permission commands by wrapping plain
 * functions in the table's call signature. Each wrapper takes what its function needs from the
 * arguments or the call context, and hands an argument error back before the function runs. The
 * wrappers hold only pointers to names and key slots, while state and platform services come in
 * with each call.
 */
#include "commands/library/library_commands.h"

#include "commands/library/debug_flag.h"
#include "commands/library/permissions.h"
#include "commands/library/provider_keys.h"
#include "commands/library/settings.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program (or a test) run without the platform's protection answers instead.
constexpr std::string_view kNoProtection = "Protected storage is not available";

// Null when the context has no platform or the platform offers no protection; callers must check
// before they dereference it.
const UserProtection* protection_of(const CallContext& ctx) {
  return ctx.platform ? ctx.platform->protection : nullptr;
}

// The slot is held by reference, so it must be an object that outlives the table, not a temporary.
struct KeyCommandNames {
  const char* set;
  const char* get;
  const char* remove;
  const ProviderKeySlot& slot;
};

void add_key_commands(CommandTable& table, const KeyCommandNames& names) {
  // The handlers copy this pointer to the slot itself. Capturing `names` by reference would
  // dangle, since the callers pass a temporary that is gone once registration returns.
  const ProviderKeySlot* slot = &names.slot;
  table.add_async(names.set, [slot](const CallArgs& args, const CallContext& ctx) -> CommandResult {
    auto key = args.text("key");
    if (!key) return std::unexpected(std::move(key.error()));
    const UserProtection* protection = protection_of(ctx);
    if (!protection) return std::unexpected(std::string(kNoProtection));
    return set_provider_key(*slot, *ctx.state, *key, *protection);
  });
  table.add_async(names.get, [slot](const CallArgs&, const CallContext& ctx) -> CommandResult {
    const UserProtection* protection = protection_of(ctx);
    if (!protection) return std::unexpected(std::string(kNoProtection));
    return get_provider_key(*slot, *ctx.state, ctx.window_label, *protection);
  });
  // Removal needs no protection, so a key can still be deleted where set and get answer with
  // kNoProtection.
  table.add_async(names.remove, [slot](const CallArgs&, const CallContext& ctx) -> CommandResult {
    return delete_provider_key(*slot, *ctx.state);
  });
}

// A setter of one text argument.
template <CommandResult (*Set)(std::string_view)>
CommandWrapper text_setter(const char* key) {
  // The setter is a template argument, so only `key` is captured. It is kept as a bare pointer and
  // must outlive the table, as the string literals passed below do.
  return [key](const CallArgs& args, const CallContext&) -> CommandResult {
    auto value = args.text(key);
    if (!value) return std::unexpected(std::move(value.error()));
    return Set(*value);
  };
}

// A command that reads neither arguments nor state.
template <CommandResult (*Run)()>
CommandWrapper plain() {
  return [](const CallArgs&, const CallContext&) -> CommandResult { return Run(); };
}

}  // namespace

void add_library_commands(CommandTable& table) {
  add_key_commands(table, {"set_api_key", "get_api_key", "delete_api_key", kClaudeKeySlot});
  add_key_commands(table,
                   {"set_openai_key", "get_openai_key", "delete_openai_key", kOpenAiKeySlot});
  add_key_commands(table,
                   {"set_gemini_key", "get_gemini_key", "delete_gemini_key", kGeminiKeySlot});
  add_key_commands(table, {"set_aiand_key", "get_aiand_key", "delete_aiand_key", kAiandKeySlot});

  table.add_async("get_language", plain<get_language>());
  table.add_async("set_language", text_setter<set_language>("language"));
  table.add_async("get_draw_mode", plain<get_draw_mode>());
  table.add_async("set_draw_mode", text_setter<set_draw_mode>("mode"));
  table.add_async("get_last_draw_mode", plain<get_last_draw_mode>());
  table.add_async("set_last_draw_mode", text_setter<set_last_draw_mode>("mode"));
  table.add_async("get_onboarding_done", plain<get_onboarding_done>());
  // Takes no argument, unlike the other setters, so it goes through plain.
  table.add_async("set_onboarding_done", plain<set_onboarding_done>());

  // The debug commands need the application state, which plain does not pass on, hence their own
  // lambdas.
  table.add_async("get_debug_mode", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    return get_debug_mode(*ctx.state);
  });
  table.add_async("toggle_debug_mode",
                  [](const CallArgs&, const CallContext& ctx) -> CommandResult {
                    return toggle_debug_mode(*ctx.state);
                  });

  table.add_async("check_accessibility_permission", plain<check_accessibility_permission>());
  table.add_async("open_accessibility_settings", plain<open_accessibility_settings>());
  table.add_async("check_screen_recording_permission", plain<check_screen_recording_permission>());
  table.add_async("request_screen_recording_permission",
                  plain<request_screen_recording_permission>());
  table.add_async("open_screen_recording_settings", plain<open_screen_recording_settings>());
}

}  // namespace qv
