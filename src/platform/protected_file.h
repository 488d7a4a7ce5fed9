#pragma once

// Small secret text files (provider keys, the refresh token) kept protected
// for the current user. Plain-text files written by earlier versions are read
// as well; writing always protects.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_protection.h"

namespace qv {

// The longest text written: a key or a token is a few hundred bytes, and its
// protected form must stay within what a read takes (kSecretFileLimit).
inline constexpr size_t kProtectedTextLimit = size_t{8} * 1024;

enum class TextForm { kProtected, kPlain };

struct ProtectedText {
  std::string text;  // trimmed, never empty
  TextForm form;
};

// The trimmed text of the file; none when it is missing, unreadable, not
// UTF-8 or blank. Content that does not unprotect is read as plain text.
std::optional<ProtectedText> read_protected_file(const std::filesystem::path& path,
                                                 const UserProtection& protection);

// Replaces the file atomically (mode 0600) with the protected form of `text`.
// The failure is the system's (or the protection's) message, or "the value is
// longer than 8192 bytes" (kProtectedTextLimit) before anything is written.
std::expected<void, std::string> write_protected_file(const std::filesystem::path& path,
                                                      std::string_view text,
                                                      const UserProtection& protection);

}  // namespace qv
