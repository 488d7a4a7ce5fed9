#pragma once

// The maker's two addresses. Each has a built-in value and can be replaced by
// an override file in the data folder, read anew at every call.

#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kBackendUrlFile = "backend_url";
inline constexpr std::string_view kSigninUrlFile = "signin_url";

// No path and no "/" at the end: callers append theirs.
inline constexpr std::string_view kBuiltInBackendUrl =
    "https://quorvane-analysis-service.tormelix.com";
// No query: the page itself knows where to send the browser after a sign-in.
inline constexpr std::string_view kBuiltInSigninUrl = "https://www.tormelix.com/quorvane/signin";

// The base address of the hosted analysis service: the trimmed override,
// exactly as written, else the built-in value.
std::string read_backend_url();

// The address of the sign-in page, by the same rule.
std::string read_signin_url();

}  // namespace qv
