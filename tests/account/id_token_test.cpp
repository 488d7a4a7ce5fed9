/*
 * Checks how an e-mail address is taken out of an identity token. The first test fixes the strict
 * base64url decoding, the second the whole path: split at the dots, decode the second part, parse
 * it as JSON and take a text "email". A failure at any of these steps gives no address, without
 * saying which step it was.
 */
#include "auth/id_token.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Base64UrlTest, DecodesOnlyCanonicalUnpaddedText) {
  // An empty text decodes to empty bytes, which is a success and differs from nullopt. Each byte
  // string has one accepted spelling: "YQ" carries 12 bits, 8 for "a" and 4 zero bits left over,
  // while "YR" has the same first 8 bits but leaves 0001 and is refused.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"", ""},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"YWJj", "abc"},
      {"-_-_", "\xFB\xFF\xBF"},
      {"YQ==", std::nullopt},  // padding
      {"YQ=", std::nullopt},
      {"Y", std::nullopt},  // one character over
      {"YWJjZ", std::nullopt},
      {"YR", std::nullopt},  // non-zero bits after the last byte
      {"YWJ", std::nullopt},
      {"+/+/", std::nullopt},  // the standard alphabet
      {"YW J", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64url(text), bytes);
  }
}

// base64url of {"email":"a@b.c"}
constexpr std::string_view kEmailPayload = "eyJlbWFpbCI6ImFAYi5jIn0";

TEST(IdTokenTest, TakesTheEmailOfTheSecondPart) {
  // An empty first part or an absent third part does not change the answer, but at least one dot
  // is needed. The JSON must fill the payload to its end, apart from white space.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"h." + std::string(kEmailPayload) + ".sig", "a@b.c"},
      {"h." + std::string(kEmailPayload), "a@b.c"},        // no third part
      {"." + std::string(kEmailPayload) + "..", "a@b.c"},  // empty first part
      // ' {"sub":"x","email":"é@b.c","n":[1,{}]}\n '
      {"h.IHsic3ViIjoieCIsImVtYWlsIjoiw6lAYi5jIiwibiI6WzEse31dfQog.s", "\xC3\xA9@b.c"},
      {"no-dot-at-all", std::nullopt},
      {"h.eyJlbWFpbCI6ImFAYi5jIn0=.s", std::nullopt},                      // "=" padding
      {"h.bm90IGpzb24.s", std::nullopt},                                   // "not json"
      {"h.WyJhQGIuYyJd.s", std::nullopt},                                  // ["a@b.c"]
      {"h.eyJzdWIiOiJ4In0.s", std::nullopt},                               // {"sub":"x"}
      {"h.eyJlbWFpbCI6NDJ9.s", std::nullopt},                              // {"email":42}
      {"h.eyJlbWFpbCI6bnVsbH0.s", std::nullopt},                           // {"email":null}
      {"h.eyJlbWFpbCI6ImFAYi5jIn0gew.s", std::nullopt},                    // {"email":"a@b.c"} {
      {"h..s", std::nullopt},                                              // empty payload
      {"h.eyJlbWFpbCI6ImFAYi5jIiwiZW1haWwiOiJkQGUuZiJ9.s", std::nullopt},  // email twice
      {"h.eyJlbWFpbCI6IgA_In0.s", std::nullopt},  // {"email":"<raw NUL>?"}: not JSON
  };
  for (const auto& [token, email] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(email_from_id_token(token), email);
  }
}

}  // namespace
}  // namespace qv
