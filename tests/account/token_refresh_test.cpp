/*
 * Checks how a valid identity token is obtained: from the cache while it lasts, otherwise by
 * posting the refresh token to the token endpoint and storing what comes back. A fake server plays
 * scripted replies and a settable clock makes expiries exact. The tests separate three outcomes: a
 * new token, a failure that leaves the session as it was, and a refusal that ends it and reports
 * NOT_SIGNED_IN. The last two tests change the session from another thread while a reply is still
 * on its way.
 */
#include "auth/token_refresh.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_fixture.h"
#include "auth/account.h"
#include "support/fake_http_server.h"

namespace qv {
namespace {

using test::FakeHttpServer;
using test::kRefreshSecret;
using test::kRotatedSecret;
using test::kTokenForAbc;
using test::kWebApiKey;
using test::RefusingPort;
using test::ScriptedReply;

// A fixed second, so that expiries can be compared for equality and not within a range.
constexpr uint64_t kNow = 1'700'000'000;

std::string refresh_reply(std::string_view id_token, std::string_view refresh_token,
                          std::string_view expires_in = "3600") {
  return nlohmann::json{{"id_token", id_token},
                        {"refresh_token", refresh_token},
                        {"expires_in", expires_in},
                        {"user_id", "u1"}}
      .dump();
}

// The order of members matters: refresher is built from server's address, so server has to come
// first. The clock reads now at each call, so a test moves time by assigning to it.
struct TokenRefreshTest : test::AccountTest {
  FakeHttpServer server;
  uint64_t now = kNow;
  TokenRefresher refresher{server.base_url(), std::string(kWebApiKey), protection,
                           [this] { return now; }};

  // Signed in as after a start: a refresh token, no identity token yet.
  void sign_in_without_id_token(std::string_view refresh_token = kRefreshSecret) {
    // Sets the field in memory and writes no file, so a token file found later must come from the
    // refresh.
    ASSERT_TRUE(state.auth_state.refresh_token.set(std::string(refresh_token)));
  }
  std::expected<std::string, std::string> refresh() {
    return refresher.get_valid_id_token(state.auth_state);
  }
  // Fits tests that began with sign_in_without_id_token: same refresh token, and still no identity
  // token.
  void expect_session_intact() {
    EXPECT_EQ(refresh_token(), kRefreshSecret);
    EXPECT_EQ(id_cache(), std::nullopt);
  }
};

TEST_F(TokenRefreshTest, PostsTheFormToTheEndpointWithTheEncodedKey) {
  // The key is made of characters that mean something in a query. Sent as they are, "&" would end
  // the value and "+" would be read as a space.
  TokenRefresher refresher_with_odd_key{server.base_url(), "k+y/=&1", protection,
                                        [this] { return now; }};
  sign_in_without_id_token("r t+/é");
  server.add_reply(ScriptedReply::whole(200, refresh_reply("id-1", "r t+/é")));

  EXPECT_EQ(refresher_with_odd_key.get_valid_id_token(state.auth_state), "id-1");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/token?key=k%2By%2F%3D%261");
  // The body is form-encoded: the space becomes "+", the real "+" becomes "%2B", and "é" becomes
  // its two UTF-8 bytes.
  EXPECT_EQ(request.body, "grant_type=refresh_token&refresh_token=r+t%2B%2F%C3%A9");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("user-agent"), std::nullopt);
  EXPECT_EQ(request.header("authorization"), std::nullopt);

  // The token is treated as expired 60 seconds early: 3600 - 60 = 3540.
  EXPECT_EQ(id_cache(), (IdTokenCache{"id-1", kNow + 3540}));
  // The same refresh token came back: nothing is written.
  EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
}

TEST_F(TokenRefreshTest, TheCachedTokenServesUntilItsExpirySecond) {
  sign_in_without_id_token();
  // The cached token is valid as long as its expiry lies after now, so one second is enough, and
  // no connection is made.
  ASSERT_TRUE(state.auth_state.id_token_cache.set(IdTokenCache{"cached", kNow + 1}));
  EXPECT_EQ(refresh(), "cached");
  EXPECT_EQ(server.connection_count(), 0);

  now = kNow + 1;  // expiry equal to now: expired
  server.add_reply(ScriptedReply::whole(200, refresh_reply("fresh", kRefreshSecret)));
  EXPECT_EQ(refresh(), "fresh");
  EXPECT_EQ(server.connection_count(), 1);
}

TEST_F(TokenRefreshTest, NotSignedInAsksNobody) {
  EXPECT_EQ(refresh(), std::unexpected(std::string("NOT_SIGNED_IN")));
  // A cached token whose expiry equals now is no longer served, and without a refresh token there
  // is nothing to ask with.
  ASSERT_TRUE(state.auth_state.id_token_cache.set(IdTokenCache{"stale", kNow}));
  EXPECT_EQ(refresh(), std::unexpected(std::string("NOT_SIGNED_IN")));
  EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(TokenRefreshTest, ExpiresInGivesTheExpiryExactly) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Accepted are decimal digits with at most one leading "+". Anything else, including 2^64 and
  // larger, counts as the default 3600 and gives 3540. From an accepted number 60 is taken off,
  // stopping at zero, so "61" gives 1 and "30" gives 0.
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"3600", kNow + 3540},
      {"+120", kNow + 60},
      {"0003600", kNow + 3540},
      {"60", kNow},
      {"61", kNow + 1},
      {"30", kNow},
      {"0", kNow},
      {"", kNow + 3540},
      {"+", kNow + 3540},
      {"-5", kNow + 3540},
      {" 60", kNow + 3540},
      {"60 ", kNow + 3540},
      {"60.0", kNow + 3540},
      {"1e3", kNow + 3540},
      {"++60", kNow + 3540},
      {"18446744073709551616", kNow + 3540},
      {"99999999999999999999999", kNow + 3540},
      {"18446744073709551615", kMax},  // the sum stops at the largest second
  };
  sign_in_without_id_token();
  for (const auto& [expires_in, expiry] : cases) {
    SCOPED_TRACE(expires_in);
    // Without this a token cached by the previous case could be served, and the scripted reply
    // would be left for the next one.
    ASSERT_TRUE(state.auth_state.id_token_cache.set(std::nullopt));
    server.add_reply(ScriptedReply::whole(200, refresh_reply("id", kRefreshSecret, expires_in)));
    ASSERT_EQ(refresh(), "id");
    EXPECT_EQ(id_cache(), (IdTokenCache{"id", expiry}));
  }
  // A lifetime under the margin leaves a token that the next call refreshes.
  server.add_reply(ScriptedReply::whole(200, refresh_reply("again", kRefreshSecret)));
  // The last case above left an expiry at the largest second, so the entry that "60", "30" or "0"
  // would leave is set by hand.
  ASSERT_TRUE(state.auth_state.id_token_cache.set(IdTokenCache{"id", kNow}));
  EXPECT_EQ(refresh(), "again");
}

TEST_F(TokenRefreshTest, ARotatedRefreshTokenIsStoredProtected) {
  sign_in_without_id_token();
  server.add_reply(ScriptedReply::whole(200, refresh_reply("id", kRotatedSecret)));
  EXPECT_EQ(refresh(), "id");
  // The reply's refresh token replaces the old one in memory and in the file, so that the next
  // refresh and the next start both use the new one.
  EXPECT_EQ(refresh_token(), kRotatedSecret);
  const auto stored = stored_refresh_token();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->text, kRotatedSecret);
  EXPECT_EQ(stored->form, TextForm::kProtected);
}

TEST_F(TokenRefreshTest, PeerRepliesAnswerAsRecorded) {
  // Each JSON file holds a status, a body and the expected outcome, so a new file adds a case
  // without a change here. The directory gives no fixed order, so every case builds its own
  // session.
  for (const auto& entry : std::filesystem::directory_iterator(QV_WIRE_FIXTURES "/securetoken")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    const auto fixture = nlohmann::json::parse(in);
    const auto& expected = fixture["expected"];

    ASSERT_TRUE(clear_auth_session(state.auth_state));
    ASSERT_TRUE(store_auth_tokens(state.auth_state, kRefreshSecret, kTokenForAbc, protection));
    // Storing the tokens also cached an identity token; it is dropped so that the call has to ask
    // the server.
    ASSERT_TRUE(state.auth_state.id_token_cache.set(std::nullopt));
    server.add_reply(ScriptedReply::whole(fixture["http_status"].get<int>(),
                                          fixture["body_text"].get<std::string>()));
    const auto answer = refresh();

    // The key present in "expected" picks the outcome: id_token for success, error for a session
    // that has ended, error_prefix for a failure that keeps it.
    if (expected.contains("id_token")) {
      EXPECT_EQ(answer, expected["id_token"].get<std::string>());
      EXPECT_EQ(refresh_token(), expected["refresh_token"].get<std::string>());
      EXPECT_EQ(stored_refresh_token()->text, expected["refresh_token"].get<std::string>());
      EXPECT_EQ(id_cache()->expires_at, kNow + expected["expiry_after_now"].get<uint64_t>());
    } else if (expected.contains("error")) {
      EXPECT_EQ(answer, std::unexpected(expected["error"].get<std::string>()));
      EXPECT_EQ(refresh_token(), std::nullopt);
      EXPECT_EQ(email(), std::nullopt);
      // The files go as well as the fields; otherwise the next start would restore a session the
      // provider has already refused.
      EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
      EXPECT_FALSE(std::filesystem::exists(file(kEmailFile)));
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().starts_with(expected["error_prefix"].get<std::string>()))
          << answer.error();
      // A failure of this kind may pass, so the refresh token stays in memory and on disk for
      // another try.
      EXPECT_EQ(refresh_token(), kRefreshSecret);
      EXPECT_EQ(stored_refresh_token()->text, kRefreshSecret);
      EXPECT_EQ(email(), "a@b.c");
      EXPECT_EQ(id_cache(), std::nullopt);
    }
  }
}

TEST_F(TokenRefreshTest, OnlyTheFiveCodesEndTheSession) {
  ASSERT_TRUE(store_auth_tokens(state.auth_state, kRefreshSecret, kTokenForAbc, protection));
  ASSERT_TRUE(state.auth_state.id_token_cache.set(std::nullopt));

  // Failures that keep the session.
  struct Kept {
    ScriptedReply reply;
    std::string answer;
  };
  // The header promises 100 bytes, but the connection is reset after a few, in the middle of a
  // code. The status 400 is known while the body is not, and the answer shows an empty body, not
  // the part received.
  ScriptedReply broken = ScriptedReply::raw(
      "HTTP/1.1 400 Bad Request\r\ncontent-length: 100\r\n\r\n{\"error\":\"USER_DIS");
  broken.reset = true;
  // Codes are matched with their case, so "user_disabled" and "Token_Expired" do not end the
  // session. A byte that is not UTF-8 shows up as U+FFFD in the message. An empty answer marks the
  // reply that arrived with status 200 but could not be parsed.
  const Kept kept[] = {
      {ScriptedReply::whole(400, R"({"error":{"message":"user_disabled"}})"),
       R"(token refresh failed: {"error":{"message":"user_disabled"}})"},
      {ScriptedReply::whole(503, ""), "token refresh failed: "},
      {ScriptedReply::whole(500, "Token_Expired \xFF"),
       "token refresh failed: Token_Expired \uFFFD"},
      {broken, "token refresh failed: "},
      {ScriptedReply::whole(200, "not json"), ""},
  };
  for (const Kept& k : kept) {
    server.add_reply(k.reply);
    const auto answer = refresh();
    ASSERT_FALSE(answer.has_value());
    if (k.answer.empty()) {
      EXPECT_TRUE(answer.error().starts_with("failed to parse refresh response: "))
          << answer.error();
    } else {
      EXPECT_EQ(answer.error(), k.answer);
    }
    EXPECT_EQ(refresh_token(), kRefreshSecret);
    EXPECT_EQ(stored_refresh_token()->text, kRefreshSecret);
    EXPECT_EQ(email(), "a@b.c");
  }

  const std::string_view codes[] = {"TOKEN_EXPIRED", "INVALID_REFRESH_TOKEN",
                                    "PROJECT_NUMBER_MISMATCH", "USER_NOT_FOUND", "USER_DISABLED"};
  for (const std::string_view code : codes) {
    SCOPED_TRACE(code);
    // Each code ends the session, so every round has to sign in again.
    ASSERT_TRUE(store_auth_tokens(state.auth_state, kRefreshSecret, kTokenForAbc, protection));
    ASSERT_TRUE(state.auth_state.id_token_cache.set(std::nullopt));
    // Doubled braces are literal ones in fmt. The message becomes, for example, "xTOKEN_EXPIRED:
    // y", which shows that a code is found anywhere in the text and need not stand alone.
    server.add_reply(
        ScriptedReply::whole(400, fmt::format(R"({{"error":{{"message":"x{}: y"}}}})", code)));
    EXPECT_EQ(refresh(), std::unexpected(std::string("NOT_SIGNED_IN")));
    EXPECT_EQ(get_account_status(state), JsonValue::parse(R"({"signed_in":false,"email":null})"));
    EXPECT_EQ(id_cache(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
    EXPECT_FALSE(std::filesystem::exists(file(kEmailFile)));
  }
}

TEST_F(TokenRefreshTest, ARefusedConnectionNamesNeitherAddressNorKey) {
  RefusingPort port;
  TokenRefresher refused{port.base_url(), std::string(kWebApiKey), protection,
                         [this] { return now; }};
  sign_in_without_id_token();
  const auto answer = refused.get_valid_id_token(state.auth_state);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("token refresh request failed: ")) << answer.error();
  // Some reason must follow the prefix, though the checks below forbid the key, the host and the
  // port in it.
  EXPECT_GT(answer.error().size(), std::string_view("token refresh request failed: ").size());
  EXPECT_EQ(answer.error().find(kWebApiKey), std::string::npos);
  EXPECT_EQ(answer.error().find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(answer.error().find(std::to_string(port.port())), std::string::npos);
  expect_session_intact();
}

TEST_F(TokenRefreshTest, ABuildWithoutTheKeyNamesTheSettingAndAsksNobody) {
  TokenRefresher keyless{server.base_url(), "", protection, [this] { return now; }};
  // The reply is there so that a request sent by mistake would succeed and be noticed; the
  // connection count must stay at zero.
  server.add_reply(ScriptedReply::whole(200, refresh_reply("id-1", kRefreshSecret)));

  // Being signed out is reported before the missing key.
  EXPECT_EQ(keyless.get_valid_id_token(state.auth_state),
            std::unexpected(std::string("NOT_SIGNED_IN")));

  sign_in_without_id_token();
  const auto answer = keyless.get_valid_id_token(state.auth_state);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("token refresh request failed: ")) << answer.error();
  EXPECT_NE(answer.error().find("QV_IDENTITY_WEB_API_KEY"), std::string::npos) << answer.error();
  EXPECT_EQ(server.connection_count(), 0);
  expect_session_intact();

  // A token still valid needs no key.
  ASSERT_TRUE(state.auth_state.id_token_cache.set(IdTokenCache{"cached", kNow + 1}));
  EXPECT_EQ(keyless.get_valid_id_token(state.auth_state), "cached");
  EXPECT_EQ(server.connection_count(), 0);
}

// The reply to the refresh is held back while the session changes under it.
struct RefreshRaceTest : TokenRefreshTest {
  // Written by the worker thread, so it must not be read before worker has been joined.
  std::expected<std::string, std::string> answer;
  std::thread worker;

  void start_refresh_with_held_reply() {
    // The reply is split after its first byte with a pause of 500 ms, which leaves time to change
    // the session after the request has gone out.
    ScriptedReply held = ScriptedReply::whole(200, refresh_reply("late-id", kRotatedSecret));
    held.splits = {1};
    held.pause = std::chrono::milliseconds(500);
    server.add_reply(std::move(held));
    worker = std::thread([this] { answer = refresh(); });
    // Waits until the server has the request, because a change made earlier would not happen
    // during it. The limit of 10 seconds keeps a lost request from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(server.requests().size(), 1u);
  }
  // A failed ASSERT can leave the test before its own join, and destroying a joinable std::thread
  // ends the program. Joining here also lets the worker finish while the server and the state it
  // uses still exist.
  ~RefreshRaceTest() override {
    if (worker.joinable()) worker.join();
  }
};

TEST_F(RefreshRaceTest, ASignOutDuringTheRequestStaysSignedOut) {
  // Stores through the normal path so that both files exist, and the sign-out has something to
  // remove that the late reply could bring back.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, kRefreshSecret, kTokenForAbc, protection));
  ASSERT_TRUE(state.auth_state.id_token_cache.set(std::nullopt));
  start_refresh_with_held_reply();
  EXPECT_EQ(sign_out(state), JsonValue(nullptr));
  worker.join();

  // The reply carried a good token, but it belongs to a session that is gone: it is neither
  // returned nor stored.
  EXPECT_EQ(answer, std::unexpected(std::string("NOT_SIGNED_IN")));
  EXPECT_EQ(get_account_status(state), JsonValue::parse(R"({"signed_in":false,"email":null})"));
  EXPECT_EQ(id_cache(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
  EXPECT_FALSE(std::filesystem::exists(file(kEmailFile)));
}

TEST_F(RefreshRaceTest, ANewSignInDuringTheRequestIsKept) {
  sign_in_without_id_token();
  start_refresh_with_held_reply();
  // Uses the refresher's clock, so the new identity token is cached with an expiry that lies ahead
  // of kNow.
  ASSERT_TRUE(store_auth_tokens(state.auth_state, "rt-new", kTokenForAbc, protection,
                                [this] { return now; }));
  worker.join();

  // The call starts again for the new session, whose identity token is fresh.
  EXPECT_EQ(answer, kTokenForAbc);
  EXPECT_EQ(refresh_token(), "rt-new");
  EXPECT_EQ(stored_refresh_token()->text, "rt-new");
  EXPECT_EQ(id_cache()->token, kTokenForAbc);
  // The second attempt was answered from the cache, so the one request is the first. Neither
  // "late-id" nor the rotated refresh token was kept.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace qv
