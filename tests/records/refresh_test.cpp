/*
 * Checks how parse_refresh_response turns a token reply into a RefreshResponse, or into a fault
 * with its position. Two sample replies show the usual shape and one lacking a required field; a
 * table then covers optional, extra, repeated and mistyped members, the array form and the nesting
 * limit.
 */
#include "records/refresh.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Reply bodies from firebase/firebase-cpp-sdk auth/tests/desktop/rpcs/secure_token_test.cc
// (commit 05316a4c, Apache-2.0) and firebase/firebase-js-sdk
// packages/auth/src/api/authentication/token.test.ts (commit 05f8da6f, Apache-2.0).
constexpr const char* kRealServerReply =
    "{\n  \"access_token\": \"accesstoken123\",\n  \"expires_in\": \"3600\",\n  \"token_type\": "
    "\"Bearer\",\n  \"refresh_token\": \"refreshtoken123\",\n  \"id_token\": \"idtoken123\",\n  "
    "\"user_id\": \"localid123\",\n  \"project_id\": \"53101460582\"}";
// All on one line, so the fault for the absent id_token falls on the closing brace at column 91.
constexpr const char* kReplyWithoutIdToken =
    "{\"access_token\":\"new-access-token\",\"expires_in\":\"3600\",\"refresh_token\":\"new-"
    "refresh-token\"}";

TEST(RefreshResponse, ReadsThePeersReplies) {
  auto reply = parse_refresh_response(kRealServerReply);
  ASSERT_TRUE(reply) << reply.error();
  // The fields compare in the order id_token, refresh_token, expires_in, user_id; the reply's
  // other members are dropped.
  EXPECT_EQ(*reply, (RefreshResponse{"idtoken123", "refreshtoken123", "3600", "localid123"}));

  auto partial = parse_refresh_response(kReplyWithoutIdToken);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "missing field `id_token` at line 1 column 91");
}

TEST(RefreshResponse, Cases) {
  struct Case {
    std::string body;
    std::string expected;  // "ok" or the fault
    // Stays empty in the fault cases, where it is not compared.
    RefreshResponse reply = {};
  };
  // Values are kept as sent: " r " is not trimmed and "-5" is accepted, because expires_in is read
  // as text. An absent or null user_id gives an empty optional, yet the array form needs its place
  // filled, so three elements are too few. Skipped members still count towards nesting: the object
  // plus 128 arrays makes 129 levels, refused at column 5 + 128 = 133.
  const Case cases[] = {
      {R"({"id_token":"i","refresh_token":"r","expires_in":"60"})", "ok", {"i", "r", "60", {}}},
      {R"({"id_token":"i","refresh_token":"r","expires_in":"60","user_id":null})"
       "\n",
       "ok",
       {"i", "r", "60", {}}},
      {R"({"x":{"y":[1,{"z":null}]},"id_token":"\u00e9","refresh_token":" r ",
          "expires_in":"-5","x":true})",
       "ok",
       {"é", " r ", "-5", {}}},
      {R"(["i","r","60",null])", "ok", {"i", "r", "60", {}}},
      {R"({"id_token":"i","refresh_token":"r"})", "missing field `expires_in` at line 1 column 36"},
      {R"({"id_token":"i","refresh_token":"r","expires_in":3600})",
       "invalid type: integer `3600`, expected a string at line 1 column 50"},
      {R"({"id_token":"i","refresh_token":"r","expires_in":"1","user_id":4})",
       "invalid type: integer `4`, expected a string at line 1 column 64"},
      {R"({"id_token":"i","id_token":"j","refresh_token":"r","expires_in":"1"})",
       "duplicate field `id_token` at line 1 column 17"},
      {R"({"id_token":"i","refresh_token":"r","expires_in":"1"} {"id_token":"j"})",
       "trailing characters at line 1 column 55"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \r\n\t", "EOF while parsing a value at line 2 column 2"},
      {R"(["i","r","60"])",
       "invalid length 3, expected struct RefreshResponse with 4 elements "
       "at line 1 column 14"},
      {R"(["i","r","60",null,"x"])", "trailing characters at line 1 column 20"},
      {R"("token")",
       "invalid type: string \"token\", expected struct RefreshResponse at line 1 "
       "column 1"},
      {"{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const Case& c : cases) {
    auto reply = parse_refresh_response(c.body);
    if (c.expected == "ok") {
      // Stops before the dereference below, which needs a parsed reply.
      ASSERT_TRUE(reply) << c.body << ": " << reply.error();
      EXPECT_EQ(*reply, c.reply) << c.body;
    } else {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error(), c.expected) << c.body;
    }
  }
}

}  // namespace
}  // namespace qv
