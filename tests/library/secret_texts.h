#pragma once

// Key texts the library tests store. None of them may ever reach standard
// output or standard error; secret_texts.cpp makes the run fail if one does.

#include <string_view>

namespace qv::test {

inline constexpr std::string_view kKeyX = "sk-x";
inline constexpr std::string_view kKeyOne = "sk-1";
inline constexpr std::string_view kClaudeCanary = "sk-ant-canary-31415";
inline constexpr std::string_view kOpenAiCanary = "sk-proj-canary-27182";
inline constexpr std::string_view kGeminiCanary = "AIza-canary-16180";
inline constexpr std::string_view kAiandCanary = "aiand-canary-14142";

}  // namespace qv::test
