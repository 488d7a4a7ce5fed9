/*
 * Checks what parse_json_node builds from a text, how describe_fault words a failure, and what
 * parse_json_text makes of free-form JSON. The syntax and nesting cases run through fault_of,
 * which turns either outcome into one string; the rest look at the parsed nodes or write the value
 * back with to_compact_json. JsonSource decides two things here: whether a fault names its
 * position and whether a repeated key is kept.
 */
#include "records/json_reader.h"

#include "records/json_writer.h"

#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Success becomes the word "parsed", so one string comparison covers both outcomes. describe_fault
// must get the same text and source as the parse, or its position would belong to another text.
std::string fault_of(std::string_view text, JsonSource source = JsonSource::kText) {
  auto node = parse_json_node(text, source);
  if (node) return "parsed";
  return describe_fault(node.error(), text, source);
}

TEST(JsonReader, SyntaxFaultsNameWhatAndWhere) {
  struct Case {
    std::string text;
    std::string fault;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 2"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"a\\xb\"", "invalid escape at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\xa9\xe2\x82\"", "invalid unicode code point at line 1 column 4"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected value at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
  // Arguments carry no position.
  EXPECT_EQ(fault_of("[1,]", JsonSource::kArgument), "trailing comma");
}

TEST(JsonReader, ValuesAndNumbers) {
  // Integers take the narrowest fitting kind: unsigned up to 2^64-1, signed for negatives down to
  // -2^63, and floating point beyond, as for 2^64.
  auto node = parse_json_node(
      R"([0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5e2, -0.0, 1e-400,
          "\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "é", true, null])",
      JsonSource::kText);
  ASSERT_TRUE(node) << node.error().message;
  const auto& items = node->items;
  // The indexing below is only valid with all eleven items present, so a wrong count ends the test
  // here.
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0].kind, JsonNode::Kind::kUnsigned);
  EXPECT_EQ(items[1].unsigned_value, 18446744073709551615u);
  EXPECT_EQ(items[2].kind, JsonNode::Kind::kSigned);
  EXPECT_EQ(items[2].signed_value, INT64_MIN);
  EXPECT_EQ(items[3].kind, JsonNode::Kind::kFloat);  // past 64 bits
  EXPECT_DOUBLE_EQ(items[3].number(), 18446744073709551616.0);
  EXPECT_DOUBLE_EQ(items[4].number(), 150.0);
  EXPECT_EQ(items[6].number(), 0.0);  // too small reads as zero
  EXPECT_EQ(items[7].text, "\"\\/\b\f\n\r\té\xF0\x9F\x98\x80");
  EXPECT_EQ(items[8].text, "é");
  EXPECT_TRUE(items[9].boolean);
  EXPECT_EQ(items[10].kind, JsonNode::Kind::kNull);
}

// Arrays and objects share the limit, and the 129th opening is the one reported. Each object level
// takes five bytes, so 128 levels fill 640 columns and the next brace is at 641. The inputs of
// 200000 levels are never closed, so the limit has to stop the parse before the end of the text
// does.
TEST(JsonReader, NestingPast128IsRefused) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(fault_of(nested(128)), "parsed");
  EXPECT_EQ(fault_of(nested(129)), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_EQ(fault_of(objects), "recursion limit exceeded at line 1 column 641");
  EXPECT_EQ(fault_of(std::string(200000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, RepeatedKeysKeptInTextsLastWinsInArguments) {
  auto text = parse_json_node(R"({"a":1,"a":2})", JsonSource::kText);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->members.size(), 2u);
  auto args = parse_json_node(R"({"a":1,"b":0,"a":2})", JsonSource::kArgument);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->members.size(), 2u);
  EXPECT_EQ(args->find("a")->unsigned_value, 2u);
}

TEST(JsonReader, FreeFormPeerJson) {
  // Members keep their order, b before a, while the repeated x keeps its last value, unlike in a
  // kText node.
  auto value = parse_json_text(R"( {"b":[1,-2,2.5,"é",null,true],"a":{"x":1,"x":2}} )");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(to_compact_json(*value), R"({"b":[1,-2,2.5,"é",null,true],"a":{"x":2}})");
  EXPECT_EQ(parse_json_text(std::string(129, '[') + std::string(129, ']')).error(),
            "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_json_text("{\n\"a\": tru }").error(), "expected value at line 2 column 9");
}

}  // namespace
}  // namespace qv
