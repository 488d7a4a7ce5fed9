/*
 * Turns sign-in links into a stored session, by two routes that share signin_tokens and
 * store_auth_tokens. A notice from the deep-link service is parsed as a whole, then each matching
 * link is stored and announced in turn. A pasted link is a single command, whose caller gets the
 * outcome as its reply.
 */
#include "auth/deep_link.h"

#include <fmt/format.h>

#include "auth/session.h"
#include "base/log.h"
#include "base/unicode.h"
#include "lib/app_state.h"
#include "records/json_reader.h"

namespace qv {

std::optional<SigninTokens> signin_tokens(const Url& url) {
  std::optional<std::string> id_token;
  std::optional<std::string> refresh_token;
  for (auto& [key, value] : query_pairs(url)) {
    // A later pair overwrites an earlier one: "id_token=a&id_token=b" yields "b".
    if (key == "id_token") {
      id_token = std::move(value);
    } else if (key == "refresh_token") {
      refresh_token = std::move(value);
    }
  }
  // Only presence is tested, so a key given with an empty value still counts as there.
  if (!id_token || !refresh_token) return std::nullopt;
  return SigninTokens{std::move(*id_token), std::move(*refresh_token)};
}

std::optional<std::vector<Url>> parse_deep_link_url_list(std::string_view payload_json) {
  const auto root = parse_json_node(payload_json, JsonSource::kText);
  if (!root || root->kind != JsonNode::Kind::kArray) return std::nullopt;
  std::vector<Url> urls;
  urls.reserve(root->items.size());
  for (const JsonNode& item : root->items) {
    // One bad element voids the whole list, so no link of a malformed notice is acted on. An empty
    // array is valid and gives an empty list.
    if (item.kind != JsonNode::Kind::kString) return std::nullopt;
    auto url = parse_url(item.text);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

void handle_deep_link_urls(AppHandle& app, AppState& state, std::string_view payload_json,
                           const UserProtection& protection) {
  const auto urls = parse_deep_link_url_list(payload_json);
  if (!urls) return;
  for (const Url& url : *urls) {
    // The host is compared as written: only the scheme is case-free.
    if (url.scheme != "quorvane" || url.host != "auth") continue;
    const auto tokens = signin_tokens(url);
    if (!tokens) continue;
    // A failed store skips just this link, and the loop goes on. With several good links the last
    // one stored is the session that remains.
    if (auto stored = store_auth_tokens(state.auth_state, tokens->refresh_token, tokens->id_token,
                                        protection);
        !stored) {
      log("[AUTH] sign-in link not taken: {}", stored.error());
      continue;
    }
    log_line("[AUTH] signed in via deep link");
    (void)app.emit(kAuthChangedEvent, "null");
    // The event and the window come after the store, so a page that asks for the account status on
    // "auth-changed" finds the new session.
    app.show_main_window();
  }
}

CommandResult store_auth_from_url(AppState& state, std::string_view url_text,
                                  const UserProtection& protection) {
  auto url = parse_url(trim_white_space(url_text));
  if (!url) return std::unexpected(fmt::format("Not a valid URL: {}", url.error()));
  const auto tokens = signin_tokens(*url);
  if (!tokens) return std::unexpected(std::string("URL is missing id_token or refresh_token."));
  if (auto stored =
          store_auth_tokens(state.auth_state, tokens->refresh_token, tokens->id_token, protection);
      !stored) {
    // The store's own text is passed on, as it tells a token that is too long from a poisoned
    // lock.
    return std::unexpected(std::move(stored.error()));
  }
  return JsonValue(nullptr);
}

}  // namespace qv
