#include "base/unicode.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TrimWhiteSpace, RemovesExactlyTheWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  word  ", "word"},
      {"word\r\n", "word"},
      {"\t\v\f word \x0B", "word"},
      {"\u00A0word\u00A0", "word"},
      {"\u0085word\u0085", "word"},
      {"\u3000word\u2029", "word"},
      {"\u1680\u2000\u200A\u2028\u202F\u205Fword", "word"},
      {"\uFEFFword\uFEFF", "\uFEFFword\uFEFF"},  // a byte-order mark is not white space
      {"\u200Bword\u200B", "\u200Bword\u200B"},  // nor is a zero-width space
      {"a b\n c", "a b\n c"},
      {" \r\n\t ", ""},
      {"", ""},
      {"é", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, ValidityCheck) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  for (std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8Decoder, CarriesSplitCharactersAndReplacesInvalidBytes) {
  Utf8Decoder d;
  EXPECT_EQ(d.feed("a\xC3"), "a");
  EXPECT_EQ(d.feed("\xA9"
                   "b"),
            "\u00E9b");
  EXPECT_EQ(d.finish(), "");

  Utf8Decoder e;
  EXPECT_EQ(e.feed("a\xFF"
                   "b"),
            "a\uFFFDb");

  // One replacement per maximal invalid subpart.
  Utf8Decoder f;
  EXPECT_EQ(f.feed("\xE2\x82"
                   "x"
                   "\xF0\x9F\x98"
                   "y"),
            "\uFFFDx\uFFFDy");

  // A character split over three pieces.
  Utf8Decoder g;
  EXPECT_EQ(g.feed("\xF0"), "");
  EXPECT_EQ(g.feed("\x9F\x98"), "");
  EXPECT_EQ(g.feed("\x80!"), "\U0001F600!");

  // An unfinished character at the end of the input.
  Utf8Decoder h;
  EXPECT_EQ(h.feed("z\xE2\x82"), "z");
  EXPECT_EQ(h.finish(), "\uFFFD");
}

}  // namespace
}  // namespace qv
