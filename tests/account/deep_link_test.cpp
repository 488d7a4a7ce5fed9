/*
 * Follows sign-in links along two paths into the same session. A notice from the system is a JSON
 * array of addresses given to handle_deep_link_urls, which reports through the log, an event and
 * the main window. A pasted link goes to store_auth_from_url, which reports through its return
 * value alone. The fixture records the log of the latest notice, while the fake app keeps adding
 * up events and window calls for the whole test.
 */
#include "auth/deep_link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_fixture.h"
#include "support/fakes.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::FakeAppHandle;
using test::kTokenForAbc;
using test::kTokenForDef;
using test::StderrCapture;

constexpr std::string_view kSignedInLine = "[AUTH] signed in via deep link\n";

// Gives the payload form the handler accepts: a JSON array of strings, "[]" for no addresses.
std::string notice(std::initializer_list<std::string> urls) {
  return nlohmann::json(std::vector<std::string>(urls)).dump();
}

// The tokens go in without percent-encoding, so pass text that a query leaves unchanged. A "+"
// here would be read back as a space.
std::string signin_url(std::string_view id_token, std::string_view refresh_token) {
  return fmt::format("quorvane://auth?id_token={}&refresh_token={}", id_token, refresh_token);
}

struct DeepLinkTest : test::AccountTest {
  FakeAppHandle app;
  std::string log;

  // Each call replaces log with what that one notice wrote to standard error.
  void handle(const std::string& payload) {
    StderrCapture capture;
    handle_deep_link_urls(app, state, payload, protection);
    log = capture.finish();
  }
  // Holds only while no link has succeeded earlier in the test, because events and window calls
  // are never reset.
  void expect_nothing_happened() {
    EXPECT_EQ(refresh_token(), std::nullopt);
    EXPECT_EQ(id_cache(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file(kRefreshTokenFile)));
    EXPECT_EQ(log, "");
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(app.show_main_window_calls(), 0);
  }
};

TEST_F(DeepLinkTest, ASignInLinkStoresTellsThePagesAndShowsTheWindow) {
  handle(notice({signin_url(kTokenForAbc, "rt-1")}));
  EXPECT_EQ(refresh_token(), "rt-1");
  EXPECT_EQ(stored_refresh_token()->text, "rt-1");
  EXPECT_EQ(email(), "a@b.c");
  EXPECT_EQ(id_cache()->token, kTokenForAbc);
  EXPECT_EQ(log, kSignedInLine);
  EXPECT_EQ(app.events(), (std::vector<FakeAppHandle::Event>{{"auth-changed", "null"}}));
  EXPECT_EQ(app.show_main_window_calls(), 1);
}

TEST_F(DeepLinkTest, AcceptedLinkFormsAndTheTokensTheyGive) {
  struct Case {
    std::string url;
    std::string id_token;
    std::string refresh_token;
  };
  // Scheme case, user, port, path, fragment and unknown keys make no difference. Of a repeated key
  // the last value counts, so i1 followed by i2 gives "i2". Values are form-decoded: "%2B" becomes
  // "+" and a bare "+" becomes a space. An empty id_token still counts as present.
  const Case cases[] = {
      {"QUORVANE://auth?id_token=i&refresh_token=r", "i", "r"},
      {"Quorvane://auth/some/path?x=1&id_token=i&refresh_token=r&y#frag", "i", "r"},
      {"quorvane://user@auth:99/?refresh_token=r&id_token=i1&id_token=i2", "i2", "r"},
      {"quorvane://auth?id_token=i&refresh_token=a%2Bb", "i", "a+b"},
      {"quorvane://auth?id_token=i&refresh_token=a+b", "i", "a b"},
      {"quorvane://auth?id_token=&refresh_token=r", "", "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Most cases expect the same refresh token "r", so the previous session has to go first, or a
    // link that was ignored could still pass.
    ASSERT_TRUE(clear_auth_session(state.auth_state));
    handle(notice({c.url}));
    EXPECT_EQ(refresh_token(), c.refresh_token);
    EXPECT_EQ(id_cache()->token, c.id_token);
    EXPECT_EQ(log, kSignedInLine);
  }
  // One event and one window call for each accepted link.
  EXPECT_EQ(app.events().size(), std::size(cases));
  EXPECT_EQ(app.show_main_window_calls(), static_cast<int>(std::size(cases)));
}

TEST_F(DeepLinkTest, NoticesThatAreSkippedOrDroppedDoNothing) {
  const std::string valid = signin_url(kTokenForAbc, "rt");
  // The entries written out by hand are payloads that notice() cannot build: an array holding a
  // number, an object, a bare string, an array left open and empty text. Each carries a valid link
  // where it can, so the shape of the payload is what gets it dropped.
  const std::string payloads[] = {
      notice({"quorvane://AUTH?id_token=i&refresh_token=r"}),  // another host
      notice({"quorvane:auth?id_token=i&refresh_token=r"}),    // no host
      notice({"https://auth?id_token=i&refresh_token=r"}),     // another scheme
      notice({"quorvane://auth?refresh_token=r"}),             // one token only
      notice({"quorvane://auth?id_token=i"}),
      notice({"quorvane://auth?ID_TOKEN=i&refresh_token=r"}),  // keys keep their case
      notice({"quorvane://auth#id_token=i&refresh_token=r"}),  // fragment, not query
      notice({valid, "not a url"}),                            // one bad element drops all
      notice({"not a url", valid}),
      "[\"" + valid + "\", 42]",
      "{\"url\":\"" + valid + "\"}",
      "\"" + valid + "\"",
      "[\"" + valid + "\"",
      "",
      notice({}),
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    handle(payload);
    // The check can run after each payload because nothing before it succeeded; after one wrong
    // success the later payloads would fail as well.
    expect_nothing_happened();
  }
}

TEST_F(DeepLinkTest, ALinkWithATokenTooLongToKeepIsRefusedAndSaysWhy) {
  // One byte over the limit, the smallest length that is refused.
  const std::string too_long(kSessionTokenLimit + 1, 'r');
  handle(notice({signin_url(kTokenForAbc, too_long)}));
  EXPECT_EQ(log, "[AUTH] sign-in link not taken: the refresh token is longer than 8192 bytes\n");
  // This refusal does write a line, and the helper below expects an empty log.
  log.clear();
  expect_nothing_happened();

  // The direct path hands the same kind of refusal back to its caller, here for the other token.
  EXPECT_EQ(store_auth_from_url(state, signin_url(too_long, "rt-1"), protection),
            std::unexpected(std::string("the identity token is longer than 8192 bytes")));
  expect_nothing_happened();
}

TEST_F(DeepLinkTest, EveryCompleteLinkOfANoticeSignsInInTurn) {
  app.set_emit_result(false);  // a failed event still shows the window
  // The middle link lacks a refresh token and is skipped without stopping the third, unlike an
  // element that is no address, which drops the whole notice. The third link then overwrites the
  // first one's session.
  handle(notice({signin_url(kTokenForAbc, "rt-1"), "quorvane://auth?id_token=x",
                 signin_url(kTokenForDef, "rt-2")}));
  EXPECT_EQ(refresh_token(), "rt-2");
  EXPECT_EQ(stored_refresh_token()->text, "rt-2");
  EXPECT_EQ(email(), "d@e.f");
  EXPECT_EQ(log, std::string(kSignedInLine) + std::string(kSignedInLine));
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.show_main_window_calls(), 2);
}

TEST_F(DeepLinkTest, APastedLinkStoresWithoutLogEventOrWindow) {
  // The capture stays open to the end of the test, so the final check covers refused links as well
  // as stored ones.
  StderrCapture capture;
  EXPECT_EQ(
      store_auth_from_url(state, "  \n" + signin_url(kTokenForAbc, "rt-1") + " \t", protection),
      JsonValue(nullptr));
  EXPECT_EQ(refresh_token(), "rt-1");
  EXPECT_EQ(email(), "a@b.c");
  // Neither scheme nor host matters here.
  EXPECT_EQ(store_auth_from_url(state, "https://AUTH.example/x?refresh_token=rt-2&id_token=i",
                                protection),
            JsonValue(nullptr));
  EXPECT_EQ(refresh_token(), "rt-2");
  EXPECT_EQ(stored_refresh_token()->text, "rt-2");

  EXPECT_EQ(store_auth_from_url(state, "not a url", protection),
            std::unexpected(std::string("Not a valid URL: invalid character")));
  // Blank text is trimmed before it is parsed, so it is reported as empty and not as an invalid
  // character.
  EXPECT_EQ(store_auth_from_url(state, "   ", protection),
            std::unexpected(std::string("Not a valid URL: empty input")));
  EXPECT_EQ(store_auth_from_url(state, "auth?id_token=i&refresh_token=r", protection),
            std::unexpected(std::string("Not a valid URL: relative URL without a scheme")));
  EXPECT_EQ(store_auth_from_url(state, "quorvane://auth?id_token=i", protection),
            std::unexpected(std::string("URL is missing id_token or refresh_token.")));
  // None of the four refused links touched the session stored before them.
  EXPECT_EQ(refresh_token(), "rt-2");
  EXPECT_EQ(capture.finish(), "");
}

}  // namespace
}  // namespace qv
