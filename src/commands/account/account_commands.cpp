/*
 * Registers the account commands as thin adapters between the command table and the account,
 * sign-in and link functions. A handler with arguments reads them first, then checks for the
 * platform service it needs, and only then calls the function that does the work. The first
 * failure ends the call with its text, so a bad argument is reported even where the service is
 * absent too.
 */
#include "commands/account/account_commands.h"

#include "auth/account.h"
#include "auth/deep_link.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program (or a test) run without these services answers instead.
constexpr std::string_view kNoProtection = "Protected storage is not available";
constexpr std::string_view kNoUrlOpener = "Opening links is not available";

}  // namespace

void add_account_commands(CommandTable& table) {
  table.add_sync("get_account_status", [](const CallArgs&, const CallContext& ctx) {
    return get_account_status(*ctx.state);
  });
  table.add_sync("sign_out",
                 [](const CallArgs&, const CallContext& ctx) { return sign_out(*ctx.state); });
  // The result type is spelled out because the error returns and the final call have different
  // types, from which a lambda could deduce none.
  table.add_sync(
      "store_auth_session", [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
        auto refresh_token = args.text("refreshToken");
        if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
        auto id_token = args.text("idToken");
        if (!id_token) return std::unexpected(std::move(id_token.error()));
        // `platform` is tested before its member, as either may be null; past this check the
        // service can be passed by reference.
        if (!ctx.platform || !ctx.platform->protection)
          return std::unexpected(std::string(kNoProtection));
        return store_auth_session(*ctx.state, *refresh_token, *id_token, *ctx.platform->protection);
      });
  table.add_sync("store_auth_from_url",
                 [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                   auto url = args.text("url");
                   if (!url) return std::unexpected(std::move(url.error()));
                   if (!ctx.platform || !ctx.platform->protection)
                     return std::unexpected(std::string(kNoProtection));
                   return store_auth_from_url(*ctx.state, *url, *ctx.platform->protection);
                 });
  // Needs neither arguments nor context, so it works without any platform service.
  table.add_sync("get_signin_url",
                 [](const CallArgs&, const CallContext&) { return get_signin_url(); });
  table.add_sync("open_external_url",
                 [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
                   auto url = args.text("url");
                   if (!url) return std::unexpected(std::move(url.error()));
                   // Opening a link depends on the opener alone, not on protected storage or the
                   // state.
                   if (!ctx.platform || !ctx.platform->urls)
                     return std::unexpected(std::string(kNoUrlOpener));
                   return open_external_url(*url, *ctx.platform->urls);
                 });
}

}  // namespace qv
