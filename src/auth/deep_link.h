#pragma once

// Sign-in by link: the browser's sign-in page opens
// quorvane://auth?id_token=…&refresh_token=…, and the deep-link service hands
// the opened URLs over as one notice; a development build can also take the
// same link pasted into the main page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/url.h"
#include "lib/command.h"
#include "platform/user_protection.h"

namespace qv {

struct AppState;

inline constexpr std::string_view kAuthChangedEvent = "auth-changed";

struct SigninTokens {
  std::string id_token;
  std::string refresh_token;
};

// The last "id_token" and "refresh_token" of the query; none unless both are there.
std::optional<SigninTokens> signin_tokens(const Url& url);

// A notice's payload: a JSON array of absolute URLs. None when it is anything
// else or when one element is not a URL.
std::optional<std::vector<Url>> parse_deep_link_url_list(std::string_view payload_json);

// Stores the session of every complete quorvane://auth URL of the notice, in
// order; for each one logs "[AUTH] signed in via deep link", tells every page
// "auth-changed" and brings the main window forward. Anything else is ignored
// without a word.
void handle_deep_link_urls(AppHandle& app, AppState& state, std::string_view payload_json,
                           const UserProtection& protection);

// The pasted form: any scheme and host, no log, no event, no window. Null, or
// "Not a valid URL: …" or "URL is missing id_token or refresh_token.".
CommandResult store_auth_from_url(AppState& state, std::string_view url,
                                  const UserProtection& protection);

}  // namespace qv
