#pragma once

// What the account tests share: a private data folder, a managed state and
// identity tokens that carry (or fail to carry) an e-mail address.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "auth/session.h"
#include "lib/app_state.h"
#include "platform/fake/fake_user_protection.h"
#include "platform/protected_file.h"
#include "support/temp_dir.h"

namespace qv::test {

// Refresh and identity tokens the account tests use; none may reach a log.
inline constexpr std::string_view kRefreshSecret = "rt-secret-7d1f";
inline constexpr std::string_view kRotatedSecret = "rt-rotated-51c9";
inline constexpr std::string_view kWebApiKey = "AIzaTestKey-0123456789abcdefghijklmnop";

// An identity token whose payload is {"email":"a@b.c"}.
inline const std::string kTokenForAbc = "hdr.eyJlbWFpbCI6ImFAYi5jIn0.sig";
// ... {"email":"d@e.f"}
inline const std::string kTokenForDef = "hdr.eyJlbWFpbCI6ImRAZS5mIn0.sig";

struct AccountTest : ::testing::Test {
  TempHome home;
  AppState state;
  FakeUserProtection protection;

  AccountTest() { std::filesystem::create_directories(home.data_folder()); }

  std::filesystem::path file(std::string_view name) const {
    return home.data_folder() / std::string(name);
  }
  std::optional<std::string> refresh_token() {
    return state.auth_state.refresh_token.get().value();
  }
  std::optional<std::string> email() { return state.auth_state.email.get().value(); }
  std::optional<IdTokenCache> id_cache() { return state.auth_state.id_token_cache.get().value(); }
  // The refresh-token file as read back: its text and whether it was protected.
  std::optional<ProtectedText> stored_refresh_token() const {
    return read_protected_file(file(kRefreshTokenFile), protection);
  }
  template <class T>
  static void poison(Guarded<T>& field) {
    try {
      (void)field.with([](T&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace qv::test
