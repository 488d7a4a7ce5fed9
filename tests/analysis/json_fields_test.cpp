/*
 * Checks how JSON text is cut down to the members that a caller names by paths. Text longer than
 * kWholeParseLimit keeps only those members and the first items of arrays, while shorter text is
 * parsed whole. The long cases reach the limit through kPad or a large array, and the result is
 * compared as dumped text. Faults come back as an error string, for nesting as well as for broken
 * syntax.
 */
#include "commands/analysis/json_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using ::testing::HasSubstr;

// A member no one reads, long enough that the text is read along its paths.
const std::string kPad = "\"pad\":\"" + std::string(kWholeParseLimit, 'p') + "\"";

// Builds an array of the given number of zeros: 3 gives [0,0,0] and 0 gives [].
std::string zeros(size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
  return out + "]";
}

// Past kWholeParseLimit only the members on the paths are kept, and of an
// array its first items: what a bomb holds besides is read past.
TEST(JsonFields, OnlyWhatLiesOnThePathsIsKept) {
  // The step [] stands for the items of an array, so the third path reads the content of each kept
  // choice.
  const std::vector<JsonPath> paths = {{"type"},
                                       {"delta", "text"},
                                       {"choices", "[]", "delta", "content"},
                                       {"candidates", "[]", "content", "parts", "[]", "text"}};
  const struct {
    const char* name;
    std::string text;
    std::string kept;
  } cases[] = {
      {"a ping with an array of zeros", "{\"type\":\"ping\",\"x\":" + zeros(100'000) + "}",
       R"({"type":"ping"})"},
      {"a piece beside a member no one reads",
       "{" + kPad + ",\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\",\"n\":1}}",
       R"({"type":"content_block_delta","delta":{"text":"Hi"}})"},
      {"thousands of choices",
       [] {
         std::string text = "{\"choices\":[";
         // Of the 5000 choices the first four are kept, and their member i is dropped because it
         // lies on no path.
         for (int i = 0; i < 5000; ++i)
           text += std::string(i ? "," : "") +
                   "{\"delta\":{\"content\":\"c\"},\"i\":" + std::to_string(i) + "}";
         return text + "]}";
       }(),
       R"({"choices":[{"delta":{"content":"c"}},{"delta":{"content":"c"}},)"
       R"({"delta":{"content":"c"}},{"delta":{"content":"c"}}]})"},
      {"Gemini's text among bombs",
       "{" + kPad + ",\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ok\",\"x\":" +
           zeros(1000) + "}]},\"safety\":" + zeros(1000) + "}]}",
       R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"},
      {"a path's key at another depth", "{" + kPad + ",\"x\":{\"type\":\"a\",\"text\":\"b\"}}",
       "{}"},
      {"a root array", zeros(100'000), "[0,0,0,0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that fell below the limit would be parsed whole and would not test the paths.
    ASSERT_GT(c.text.size(), kWholeParseLimit);
    const auto value = parse_json_fields(c.text, paths);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(value->dump(), c.kept);
  }
}

TEST(JsonFields, ShortTextIsReadWholeAndFaultsAreDescribed) {
  const std::vector<JsonPath> paths = {{"type"}};
  // The member x survives although no path names it, because the text is short.
  EXPECT_EQ(parse_json_fields(R"({"type":"a","x":[1]})", paths)->dump(), R"({"type":"a","x":[1]})");

  // The object and 65 arrays make 66 levels, over the limit of 64. The depth counts even inside x,
  // which no path reads.
  const std::string deep =
      "{" + kPad + ",\"x\":" + std::string(65, '[') + std::string(65, ']') + "}";
  const auto too_deep = parse_json_fields(deep, paths);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "nested more than 64 deep");
  // Brackets inside strings are text.
  const std::string quoted = "{" + kPad + ",\"x\":\"" + std::string(100, '[') + "\"}";
  EXPECT_TRUE(parse_json_fields(quoted, paths).has_value());

  const auto cut = parse_json_fields("{" + kPad + ",\"type\":", paths);
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error(), HasSubstr("unexpected end of input"));
  // The JSON library's own message prefix is taken off before the error is returned.
  EXPECT_FALSE(cut.error().starts_with("[json.exception"));
}

}  // namespace
}  // namespace qv
