/*
 * Checks the address parser and the query helpers against tables of input and expected result.
 * parse_url either splits an absolute address into its parts or answers with a fixed fault text,
 * and the tests pin both sides, including the exact wording. The query helpers work on a parsed
 * address, so their test parses first and then reads the pairs in order or the last value of a
 * name.
 */
#include "auth/url.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct UrlCase {
  std::string_view text;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::optional<uint16_t> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

TEST(UrlTest, SplitsAbsoluteUrlsIntoTheirParts) {
  // The scheme comes back in lower case while the host of a custom scheme keeps its case. User
  // information is dropped, a colon without digits means no port, an explicit 443 is kept, and a
  // fragment starts at the first # and may contain further ? and #.
  const UrlCase cases[] = {
      {"quorvane://auth?id_token=a&refresh_token=b",
       "quorvane",
       "auth",
       {},
       "",
       "id_token=a&refresh_token=b",
       {}},
      {"QUORVANE://auth", "quorvane", "auth", {}, "", {}, {}},
      {"quorvane://AUTH/", "quorvane", "AUTH", {}, "/", {}, {}},
      {"quorvane://user:pw@auth:8080/x/y?q#frag?#", "quorvane", "auth", 8080, "/x/y", "q",
       "frag?#"},
      {"quorvane:auth?id_token=a", "quorvane", {}, {}, "auth", "id_token=a", {}},
      {"quorvane://", "quorvane", "", {}, "", {}, {}},
      {"https://example.com:443", "https", "example.com", 443, "", {}, {}},
      {"https://example.com:/p", "https", "example.com", {}, "/p", {}, {}},
      {"http://[::1]:8080/a", "http", "[::1]", 8080, "/a", {}, {}},
      {"mailto:a@b.c", "mailto", {}, {}, "a@b.c", {}, {}},
      {"file:///etc/passwd", "file", "", {}, "/etc/passwd", {}, {}},
      {"a+b-c.d://h", "a+b-c.d", "h", {}, "", {}, {}},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(UrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  // The table also fixes which fault is named: "not a url" fails on its spaces before the missing
  // scheme is considered. A trailing newline is refused rather than trimmed, https needs a host
  // even without slashes, and 99999 exceeds the 65535 a port can hold.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "empty input"},
      {"not a url", "invalid character"},
      {"auth?id_token=a", "relative URL without a scheme"},
      {"/quorvane/signin", "relative URL without a scheme"},
      {"://auth", "relative URL without a scheme"},
      {"1abc://x", "relative URL without a scheme"},
      {"qu_orvane://auth", "relative URL without a scheme"},
      {"quorvane://auth\n", "invalid character"},
      {"quorvane://au th", "invalid character"},
      {"https://", "empty host"},
      {"https:example.com", "empty host"},
      {"quorvane://a<b", "invalid host character"},
      {"quorvane://auth:99999", "invalid port number"},
      {"quorvane://auth:8a", "invalid port number"},
      {"quorvane://auth:-1", "invalid port number"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://[::1", "invalid IPv6 address"},
  };
  for (const auto& [text, fault] : cases) {
    SCOPED_TRACE(text);
    const auto url = parse_url(text);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), fault);
  }
}

TEST(UrlTest, QueryPairsAreFormDecodedInOrder) {
  // Pairs are split before decoding, at the first =, so k%3D=%3D gives "k=" and "=", and eq=a=b
  // keeps "a=b". Empty pieces between two & are skipped, malformed escapes stay as written, and
  // the a=3 after # is not part of the query.
  const auto url = parse_url(
      "x://h?a=1&&b&c=&a=2&sp=a+b%20c&plus=%2B&pct=100%&bad=%zz&=v&k%3D=%3D&"
      "utf=%C3%A9&broken=%C3&eq=a=b#a=3");
  ASSERT_TRUE(url.has_value());
  // Repeated names stay as separate pairs. The lone byte C3 is not valid UTF-8 and becomes U+FFFD,
  // whose bytes are EF BF BD.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"},      {"b", ""},     {"c", ""},           {"a", "2"},
      {"sp", "a b c"}, {"plus", "+"}, {"pct", "100%"},     {"bad", "%zz"},
      {"", "v"},       {"k=", "="},   {"utf", "\xC3\xA9"}, {"broken", "\xEF\xBF\xBD"},
      {"eq", "a=b"},
  };
  EXPECT_EQ(query_pairs(*url), expected);
  // The query has a=1 and later a=2, so the later one wins. Names are case-sensitive, and a name
  // with an empty value gives "" where a missing name gives nullopt.
  EXPECT_EQ(last_query_value(*url, "a"), "2");
  EXPECT_EQ(last_query_value(*url, "A"), std::nullopt);
  EXPECT_EQ(last_query_value(*url, "c"), "");
  EXPECT_TRUE(query_pairs(*parse_url("x://h")).empty());
}

}  // namespace
}  // namespace qv
