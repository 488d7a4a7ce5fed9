/*
 * Checks the link opener alone, then the account commands as a caller reaches them: looked up by
 * name in a CommandTable and run with JSON arguments and a context. The second test is one long
 * sequence over the fixture's state. Refused calls come first, so that a single check can show
 * they changed nothing, then calls that succeed, then the same calls with the platform services
 * taken away.
 */
#include "commands/account/account_commands.h"
#include "auth/account.h"

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "auth/service_urls.h"
#include "platform/fake/fake_url_opener.h"
#include "platform/services.h"

namespace qv {
namespace {

using test::AccountTest;

TEST(OpenExternalUrlTest, OnlyWebAddressesReachTheOpener) {
  FakeUrlOpener opener;
  const std::string_view opened[] = {"https://example.com/a?b=1#c", "HTTP://example.com"};
  for (const std::string_view url : opened) {
    EXPECT_EQ(open_external_url(url, opener), JsonValue(nullptr)) << url;
  }
  // Besides foreign schemes, the list has a bare path, a scheme with nothing after it and empty
  // text. Input that is no address gets the same message as an unsupported scheme.
  const std::string_view refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "quorvane://auth?id_token=i&refresh_token=r",
      "mailto:a@b.c",
      "/usr/bin/xterm",
      "https:",
      "not a url",
      "",
      "ftp://example.com/",
  };
  for (const std::string_view url : refused) {
    EXPECT_EQ(open_external_url(url, opener),
              std::unexpected(std::string("failed to open url: unsupported scheme")))
        << url;
  }
  // Comparing the whole list shows two things at once: no refused address reached the opener, and
  // accepted ones arrive as written, with "HTTP" still in capitals.
  EXPECT_EQ(opener.opened(), std::vector<std::string>(std::begin(opened), std::end(opened)));

  // The scheme passes this time, so the reason is the opener's own text after the shared prefix.
  opener.fail_with("no browser");
  EXPECT_EQ(open_external_url("https://example.com", opener),
            std::unexpected(std::string("failed to open url: no browser")));
}

using AccountCommandsTest = AccountTest;

TEST_F(AccountCommandsTest, TheTableHoldsTheSixSynchronousCommands) {
  CommandTable table;
  add_account_commands(table);
  // The comparison is exact and in alphabetical order, so a new command in the table needs its
  // name at the right place here.
  const std::vector<std::string> names = {"get_account_status",  "get_signin_url",
                                          "open_external_url",   "sign_out",
                                          "store_auth_from_url", "store_auth_session"};
  EXPECT_EQ(table.names(), names);
  for (const std::string& name : names) {
    EXPECT_EQ(table.find(name)->kind, CommandKind::kSynchronous) << name;
  }

  FakeUrlOpener opener;
  PlatformServices platform{.protection = &protection, .urls = &opener};
  CallContext ctx;
  // The context holds pointers, so state and platform must outlive the calls, and a later change
  // to platform is seen by the next call.
  ctx.state = &state;
  ctx.platform = &platform;
  auto call = [&](const std::string& name, std::string_view args) {
    return table.find(name)->run(CallArgs(name, args), ctx);
  };
  EXPECT_EQ(call("get_account_status", "{}"),
            JsonValue::parse(R"({"signed_in":false,"email":null})"));
  EXPECT_EQ(call("sign_out", "{}"), JsonValue(nullptr));
  EXPECT_EQ(call("get_signin_url", "{}"), JsonValue(read_signin_url()));
  EXPECT_EQ(call("open_external_url", R"({"url":"file:///etc/passwd"})"),
            std::unexpected(std::string("failed to open url: unsupported scheme")));
  EXPECT_EQ(call("store_auth_from_url", R"({"url":"quorvane://auth?id_token=i"})"),
            std::unexpected(std::string("URL is missing id_token or refresh_token.")));

  // Arguments are read in their order, before the body runs.
  const CallArgs none("store_auth_session", "{}");
  // Both keys are absent and refreshToken is the one reported, which shows the order of reading.
  // The expected text comes from missing_key itself, so its wording may change freely.
  EXPECT_EQ(call("store_auth_session", "{}"), std::unexpected(none.missing_key("refreshToken")));
  EXPECT_EQ(call("store_auth_session", R"({"refreshToken":"r"})"),
            std::unexpected(none.missing_key("idToken")));
  EXPECT_EQ(call("store_auth_from_url", "{}"),
            std::unexpected(CallArgs("store_auth_from_url", "{}").missing_key("url")));
  EXPECT_FALSE(call("open_external_url", R"({"url":5})").has_value());
  // Closes the first half: none of the refused calls above stored a token or opened a link.
  EXPECT_EQ(refresh_token(), std::nullopt);
  EXPECT_TRUE(opener.opened().empty());

  // What they store and open goes through the platform's services.
  EXPECT_EQ(call("store_auth_session", R"({"refreshToken":"rt-1","idToken":"i"})"),
            JsonValue(nullptr));
  EXPECT_EQ(stored_refresh_token()->form, TextForm::kProtected);
  EXPECT_EQ(call("open_external_url", R"({"url":"https://example.com/"})"), JsonValue(nullptr));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://example.com/"});
  platform.protection = nullptr;
  platform.urls = nullptr;
  EXPECT_EQ(call("open_external_url", R"({"url":"https://example.com/"})"),
            std::unexpected(std::string("Opening links is not available")));
  EXPECT_EQ(call("store_auth_session", R"({"refreshToken":"rt-2","idToken":"i"})"),
            std::unexpected(std::string("Protected storage is not available")));
  // The refused "rt-2" did not replace the token in memory: without protection the store stops
  // before it changes the session.
  EXPECT_EQ(refresh_token(), "rt-1");
}

}  // namespace
}  // namespace qv
