/*
 * Checks the signed-in session as it lives in two places: guarded fields in AppState and two
 * files, the protected refresh token and the plain e-mail address. Storing fills both places,
 * restoring fills a fresh state from the files, and signing out empties both. The identity token
 * is kept in memory alone, so a restored session starts without one. Further tests cover limits,
 * damaged files, failed writes and a failed lock, and which half of the session survives each.
 */
#include "auth/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "auth/account.h"
#include "base/base64.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::AccountTest;
using test::kTokenForAbc;
using test::kTokenForDef;
using test::read_text;
using test::write_text;

using SessionTest = AccountTest;

TEST_F(SessionTest, StoreKeepsTheTokenAsGivenAndTheFileProtected) {
  // The store uses the real clock, so its expiry is checked against a range: no earlier than the
  // second read before the call plus the lifetime, no later than the one read after it plus the
  // lifetime.
  const uint64_t before = unix_now();
  EXPECT_EQ(store_auth_session(state, " rt ", kTokenForAbc, protection), JsonValue(nullptr));
  const uint64_t after = unix_now();

  EXPECT_EQ(get_account_status(state), JsonValue::parse(R"({"signed_in":true,"email":"a@b.c"})"));
  EXPECT_EQ(account_status_to_json(account_status(state).value()),
            R"({"signed_in":true,"email":"a@b.c"})");
  EXPECT_EQ(refresh_token(), " rt ");
  EXPECT_EQ(read_text(file(kEmailFile)), "a@b.c");
  // The byte 0xFF never occurs in valid UTF-8, so a plain text token cannot be mistaken for a
  // protected file.
  EXPECT_TRUE(read_text(file(kRefreshTokenFile)).starts_with("\xFFQVP"));
  const auto stored = stored_refresh_token();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->form, TextForm::kProtected);

  const auto cache = id_cache();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->token, kTokenForAbc);
  EXPECT_GE(cache->expires_at, before + kSessionTokenLifetime);
  EXPECT_LE(cache->expires_at, after + kSessionTokenLifetime);

  // A new start reads the session back, trimmed, without an identity token.
  AppState fresh;
  // The two states share nothing but the files, so what appears here was read from disk.
  ASSERT_TRUE(restore_auth_session(fresh.auth_state, protection).has_value());
  EXPECT_EQ(fresh.auth_state.refresh_token.get().value(), "rt");
  EXPECT_EQ(fresh.auth_state.email.get().value(), "a@b.c");
  EXPECT_EQ(fresh.auth_state.id_token_cache.get().value(), std::nullopt);
}

// An identity token whose payload carries `email`.
std::string token_for(const std::string& email) {
  // The address is placed in the JSON unescaped, so it must not hold quotes, backslashes or
  // control characters.
  const std::string payload = R"({"email":")" + email + R"("})";
  std::string encoded =
      base64_encode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  // The token reader refuses the standard alphabet and padding, so both are converted away: "+" to
  // "-", "/" to "_", and the trailing "=" signs cut off.
  std::replace(encoded.begin(), encoded.end(), '+', '-');
  std::replace(encoded.begin(), encoded.end(), '/', '_');
  encoded.erase(encoded.find_last_not_of('=') + 1);
  return "h." + encoded + ".s";
}

TEST_F(SessionTest, TokensTooLongToReadBackAreRefusedAndNothingIsStored) {
  // The longest tokens are kept and read back at the next start, with the
  // longest e-mail address such an identity token can carry.
  const std::string longest_refresh(kSessionTokenLimit, 'r');
  // The address has 6116 + 4 = 6120 bytes and the JSON around it adds 12, which makes 6132. Base64
  // turns that into 6132 / 3 * 4 = 8176 characters without padding, and "h." and ".s" bring the
  // token to 8180, just under the limit of 8192.
  const std::string long_email = std::string(6116, 'e') + "@b.c";
  const std::string id_token = token_for(long_email);
  ASSERT_LE(id_token.size(), kSessionTokenLimit);
  // Keeps the example near the limit: if kSessionTokenLimit grows, the address above has to grow
  // with it.
  ASSERT_GT(id_token.size(), kSessionTokenLimit - 16);
  EXPECT_EQ(store_auth_session(state, longest_refresh, id_token, protection), JsonValue(nullptr));
  AppState fresh;
  ASSERT_TRUE(restore_auth_session(fresh.auth_state, protection).has_value());
  EXPECT_EQ(fresh.auth_state.refresh_token.get().value(), longest_refresh);
  EXPECT_EQ(fresh.auth_state.email.get().value(), long_email);

  ASSERT_EQ(store_auth_session(state, "rt-1", kTokenForAbc, protection), JsonValue(nullptr));
  // The raw bytes of the protected file are kept, so the checks below compare the file itself and
  // not just the token inside it.
  const std::string token_file = read_text(file(kRefreshTokenFile));
  const auto cache = id_cache();
  struct Case {
    std::string refresh_token;
    std::string id_token;
    std::string error;
  };
  // The third case has an acceptable refresh token and fails on the identity token. As "rt-2" must
  // not appear anywhere, both lengths have to be checked before the first change.
  const Case cases[] = {
      {std::string(kSessionTokenLimit + 1, 'r'), kTokenForDef,
       "the refresh token is longer than 8192 bytes"},
      {std::string(size_t{10} << 20, 'r'), kTokenForDef,
       "the refresh token is longer than 8192 bytes"},
      {"rt-2", token_for(std::string(kSessionTokenLimit, 'e')),
       "the identity token is longer than 8192 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_auth_session(state, c.refresh_token, c.id_token, protection),
              CommandResult(std::unexpected(c.error)));
    EXPECT_EQ(read_text(file(kRefreshTokenFile)), token_file);
    EXPECT_EQ(read_text(file(kEmailFile)), "a@b.c");
    EXPECT_EQ(refresh_token(), "rt-1");
    EXPECT_EQ(email(), "a@b.c");
    EXPECT_EQ(id_cache(), cache);
  }
}

TEST_F(SessionTest, AnIdentityTokenWithoutAReadableEmailKeepsTheStoredOne) {
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt-1", kTokenForAbc, protection).has_value());
  const std::string tokens[] = {
      "no-dot",
      "h.eyJlbWFpbCI6ImRAZS5mIn0=.s",  // {"email":"d@e.f"} with "=" padding
      "h.bm90IGpzb24.s",               // not JSON
      "h.WyJkQGUuZiJd.s",              // an array
      "h.eyJzdWIiOiJ4In0.s",           // no email
      "h.eyJlbWFpbCI6NDJ9.s",          // a number as email
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    // The refresh token differs in each round, which shows that the store took effect although no
    // address could be read. An unreadable address does not make the store fail.
    ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt-" + token, token, protection));
    EXPECT_EQ(refresh_token(), "rt-" + token);
    EXPECT_EQ(stored_refresh_token()->text, "rt-" + token);
    EXPECT_EQ(id_cache()->token, token);
    EXPECT_EQ(email(), "a@b.c");
    EXPECT_EQ(read_text(file(kEmailFile)), "a@b.c");
  }
  // A readable one replaces it.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt-2", kTokenForDef, protection));
  EXPECT_EQ(email(), "d@e.f");
  EXPECT_EQ(read_text(file(kEmailFile)), "d@e.f");
}

TEST_F(SessionTest, RestoreReadsEachFileOnItsOwn) {
  struct Case {
    std::optional<std::string> token_file;
    std::optional<std::string> email_file;
    std::optional<std::string> token;
    std::optional<std::string> email;
  };
  // Blank content counts as absent. A token file that is not UTF-8 is dropped without an error and
  // does not keep the address from being read.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" \n\t ", "  ", std::nullopt, std::nullopt},
      {"  tok \r\n", std::nullopt, "tok", std::nullopt},
      {std::nullopt, " x@y.z\n", std::nullopt, "x@y.z"},
      {"\xFF\xFEnot utf-8", "ok@y.z", std::nullopt, "ok@y.z"},
  };
  for (const Case& c : cases) {
    // Files of the previous case would otherwise stand in for those this case leaves out;
    // restoring may also have rewritten the token file.
    std::filesystem::remove(file(kRefreshTokenFile));
    std::filesystem::remove(file(kEmailFile));
    if (c.token_file) write_text(file(kRefreshTokenFile), *c.token_file);
    if (c.email_file) write_text(file(kEmailFile), *c.email_file);
    AppState fresh;
    ASSERT_TRUE(restore_auth_session(fresh.auth_state, protection).has_value());
    EXPECT_EQ(fresh.auth_state.refresh_token.get().value(), c.token);
    EXPECT_EQ(fresh.auth_state.email.get().value(), c.email);
    // Being signed in depends on the refresh token alone, so an address without a token still
    // reports signed out, with the address shown.
    EXPECT_EQ(account_status(fresh).value(), (AccountStatus{c.token.has_value(), c.email}));
  }
}

TEST_F(SessionTest, APlainRefreshTokenIsReadAndRewrittenProtected) {
  // Without the marker at its start the file is taken as plain text. Restoring trims it and writes
  // it back protected, so the next read gives "plain-rt" without the spaces and the newline.
  write_text(file(kRefreshTokenFile), "  plain-rt\n");
  ASSERT_TRUE(restore_auth_session(state.auth_state, protection).has_value());
  EXPECT_EQ(refresh_token(), "plain-rt");
  const auto stored = stored_refresh_token();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->text, "plain-rt");
  EXPECT_EQ(stored->form, TextForm::kProtected);
}

TEST_F(SessionTest, SignOutEmptiesEverythingAndRemovesBothFiles) {
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt", kTokenForAbc, protection));
  // Signing out has to reach five places: three fields in memory and two files. The next restore
  // would bring back whatever a file still held.
  EXPECT_EQ(sign_out(state), JsonValue(nullptr));
  EXPECT_EQ(refresh_token(), std::nullopt);
  EXPECT_EQ(email(), std::nullopt);
  EXPECT_EQ(id_cache(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
  EXPECT_FALSE(std::filesystem::exists(file(kEmailFile)));
  EXPECT_EQ(get_account_status(state), JsonValue::parse(R"({"signed_in":false,"email":null})"));
  // Again, with nothing left to remove.
  EXPECT_EQ(sign_out(state), JsonValue(nullptr));
  EXPECT_EQ(get_account_status(state), JsonValue::parse(R"({"signed_in":false,"email":null})"));
}

TEST_F(SessionTest, TheSessionFilesAreTheUsersAloneAndFifosReadAsAbsent) {
  ::umask(022);
  // Under this umask a file created with the usual mode 0666 would end up as 0644, so the 0600
  // below must come from the code that writes it.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt", kTokenForAbc, protection));
  for (const auto name : {kEmailFile, kRefreshTokenFile}) {
    struct stat st {};
    ASSERT_EQ(::stat(file(name).c_str(), &st), 0) << name;
    // The mask keeps the permission bits and the set-id and sticky bits, and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }

  for (const auto name : {kEmailFile, kRefreshTokenFile}) {
    std::filesystem::remove(file(name));
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
  }
  AppState fresh;
  // Restoring still succeeds: a FIFO gives the same result as a file that is not there, and the
  // call must not wait for a writer.
  EXPECT_TRUE(test::without_blocking_on(file(kEmailFile), [&] {
    return restore_auth_session(fresh.auth_state, protection).has_value();
  }));
  EXPECT_EQ(account_status(fresh).value(), (AccountStatus{false, std::nullopt}));
}

TEST_F(SessionTest, FailedWritesLeaveTheSessionInMemory) {
  // The e-mail file cannot be replaced by a file, and protection fails.
  std::filesystem::create_directories(file(kEmailFile) / "occupied");
  protection.fail_protect("no key");
  // The store reports success although neither file was written; the user stays signed in until
  // the program ends.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt", kTokenForAbc, protection));
  EXPECT_EQ(refresh_token(), "rt");
  EXPECT_EQ(email(), "a@b.c");
  // Protection that fails never falls back to plain text.
  EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
}

TEST_F(SessionTest, TheClockBefore1970CountsAsSecondZero) {
  const auto before_epoch = std::chrono::system_clock::time_point(std::chrono::hours(-24));
  // The count is unsigned, so a day before the epoch, -86400 seconds, has to stop at 0 and not
  // wrap round to a huge number.
  EXPECT_EQ(unix_seconds(before_epoch), 0u);
  // The last argument replaces the clock. With the time at 0 the expiry is the lifetime itself.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt", "id", protection, [] { return 0; }));
  EXPECT_EQ(id_cache(), (IdTokenCache{"id", kSessionTokenLifetime}));
}

TEST_F(SessionTest, APoisonedLockIsAnsweredNotFatal) {
  // An exception thrown while the field is held marks it as failed, and later access through it
  // gives an error in place of a value.
  poison(state.auth_state.email);
  EXPECT_EQ(get_account_status(state), std::unexpected(std::string(kLockFailureText)));
  EXPECT_EQ(sign_out(state), std::unexpected(std::string(kLockFailureText)));
  // The call reports the failure of the e-mail field yet has already set the refresh token, so an
  // error here does not mean that nothing changed. The sign-out before it had emptied that field,
  // so "rt" can only come from this call.
  EXPECT_EQ(store_auth_session(state, "rt", kTokenForAbc, protection),
            std::unexpected(std::string(kLockFailureText)));
  // The fields behind healthy locks were still changed.
  EXPECT_EQ(refresh_token(), "rt");
}

}  // namespace
}  // namespace qv
