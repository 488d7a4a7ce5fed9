#pragma once

// Texts the protection tests seal. None may reach standard output or error.

#include <string_view>

namespace qv::test {

inline constexpr std::string_view kSealedKey = "sk-x";
inline constexpr std::string_view kSealedToken = "refresh-canary-94281";

}  // namespace qv::test
