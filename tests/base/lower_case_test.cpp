#include "base/lower_case.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ToLowerFull, MapsWholeCharactersWithFinalSigma) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"PHOTOSHOP 2024", "photoshop 2024"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u039F\u0394\u039F\u03A3 \u039A", "\u03BF\u03B4\u03BF\u03C2 \u03BA"},
      {"\u03A3\u039F", "\u03C3\u03BF"},     // sigma that starts a word
      {"\u03A3", "\u03C3"},                 // alone it is no final form
      {"\u0130stanbul", "i\u0307stanbul"},  // one character becomes two
      {"\u1E9E", "\u00DF"},
      {"\u212A", "k"},  // Kelvin sign: three bytes become one
      {"Caf\u00C9 \u4E2D\u6587", "caf\u00E9 \u4E2D\u6587"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.input), c.expected) << c.input;
}

TEST(ToLowerFull, LeavesIllFormedBytesAlone) {
  EXPECT_EQ(to_lower_full("A\xFF"
                          "B"),
            "a\xFF"
            "b");
}

}  // namespace
}  // namespace qv
