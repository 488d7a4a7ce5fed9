/*
 * Checks the text formats that pass between a page and the native side. A page's message is parsed
 * into a command and its arguments, and the answer goes back as an envelope holding a value or an
 * error. A large answer is cut into parts, either runs of whole array items or slices of text, and
 * the envelope then tells how many there are. Pushed items are joined into one array, written
 * either as a script that calls the page's receiver or as plain ASCII data. Many cases parse the
 * output again to show that the escaping left the value unchanged.
 */
#include "framework/bridge_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace qv::fw {
namespace {

TEST(PageCall, ReadsTheNameAndTheArgumentsObject) {
  auto call = parse_page_call(R"({"cmd":"set_api_key","args":{"key":"k","n":[1,2.5,null]}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "set_api_key");
  EXPECT_EQ(call->args_json, R"({"key":"k","n":[1,2.5,null]})");
  // Absent or null arguments read as an empty object.
  EXPECT_EQ(parse_page_call(R"({"cmd":"x"})")->args_json, "{}");
  EXPECT_EQ(parse_page_call(R"({"cmd":"x","args":null})")->args_json, "{}");
}

TEST(PageCall, RefusesWhatIsNotACall) {
  // Brackets nested 200 deep are well-formed JSON, so this message is refused for its depth alone.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& message :
       {std::string(""), std::string("nope"), std::string("[]"), std::string(R"({"args":{}})"),
        std::string(R"({"cmd":1})"), std::string(R"({"cmd":"x","args":[1]})"),
        std::string(R"({"cmd":"x","args":"{}"})"), R"({"cmd":"x","args":{"a":)" + deep + "}}"}) {
    EXPECT_FALSE(parse_page_call(message)) << message;
  }
}

TEST(Envelope, CarriesTheValueOrTheErrorText) {
  EXPECT_EQ(envelope_for(JsonValue(nullptr)), R"({"ok":null})");
  EXPECT_EQ(envelope_for(JsonValue::parse(R"({"b":1,"a":[true]})")),
            R"({"ok":{"b":1,"a":[true]}})");
  EXPECT_EQ(envelope_for(std::unexpected(std::string("Command \"x\" not found"))),
            R"({"err":"Command \"x\" not found"})");
}

TEST(AnswerParts, ArrayRunsEndOnlyBetweenWholeItems) {
  using Runs = std::vector<std::string>;
  struct Case {
    std::string json;
    size_t run_size;
    std::optional<Runs> runs;
  };
  // A run size of 3 puts "1,2" in one run, as it is three bytes long. The comma between two runs
  // belongs to neither, nor does the white space around an item. An empty list and a value that is
  // not a list give no runs at all, rather than an empty set of them.
  const Case cases[] = {
      {"[1,2,3]", 1, Runs{"1", "2", "3"}},
      {"[1,2,3,4]", 3, Runs{"1,2", "3,4"}},
      // Texts and nesting that look like the list's own punctuation.
      {R"( [ "a,]" , {"b":[1,",",2]} ,"\\",3] )", 1,
       Runs{R"("a,]")", R"({"b":[1,",",2]})", R"("\\")", "3"}},
      {R"(["\",\\\"]",2])", 1, Runs{R"("\",\\\"]")", "2"}},
      {"[[1,2],[3]]", 100, Runs{"[1,2],[3]"}},
      {"[]", 1, std::nullopt},
      {" [ ] ", 1, std::nullopt},
      {R"({"a":[1,2]})", 1, std::nullopt},
      {R"("[1,2]")", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto runs = array_item_runs(c.json, c.run_size);
    ASSERT_EQ(runs.has_value(), c.runs.has_value()) << c.json;
    if (!runs) continue;
    Runs texts;
    // Runs are begin and end offsets into the original text, with the end excluded.
    for (auto [begin, end] : *runs) texts.push_back(c.json.substr(begin, end - begin));
    EXPECT_EQ(texts, *c.runs) << c.json;
  }
}

TEST(AnswerParts, TextSlicesNeverCutACharacter) {
  const std::string text = "ab\u00e9\U0001F642cd\u00e9";  // 1-, 2- and 4-byte characters
  // The text is 12 bytes long, so the sizes go from 1 to 13, one past the whole. At size 1 the
  // 4-byte character still has to come out in one piece, so a slice may be longer than the size
  // asked for.
  for (size_t size = 1; size <= text.size() + 1; ++size) {
    std::string joined;
    size_t expected_begin = 0;
    for (auto [begin, end] : utf8_slices(text, size)) {
      ASSERT_EQ(begin, expected_begin) << size;
      // An empty slice would mean no progress through the text.
      ASSERT_LT(begin, end) << size;
      const std::string slice = text.substr(begin, end - begin);
      EXPECT_TRUE(is_valid_utf8(slice)) << size << ": " << slice;
      joined += slice;
      expected_begin = end;
    }
    EXPECT_EQ(joined, text) << size;
  }
  EXPECT_TRUE(utf8_slices("", 4).empty());
}

TEST(AnswerParts, OnlyTextThatAScriptReadsAsJsonGoesAsIs) {
  EXPECT_TRUE(reads_as_json_in_script(R"({"id":"1","text":"é \n \" \\"})"));
  // In a script's object literal a "__proto__" key sets the prototype, while a JSON parser makes
  // it an ordinary member. Spelling the key with an escape changes nothing, so that form is
  // refused as well.
  EXPECT_FALSE(reads_as_json_in_script(R"({"__proto__":{"x":1}})"));
  EXPECT_FALSE(reads_as_json_in_script(R"({"\u005f_proto__":{"x":1}})"));
  EXPECT_FALSE(reads_as_json_in_script(R"({"a":"\u0001"})"));
  // Parts and the reply are JSON the page reads back to what was sent.
  const std::string text = R"([{"a":"é \" \\ ]}"}])";
  EXPECT_EQ(JsonValue::parse(text_part_item(3, 1, text)),
            JsonValue({{"answer", 3}, {"part", 1}, {"text", text}}));
  // The head and the tail supply the brackets of the list, so the text goes between them without
  // its own first and last character.
  EXPECT_EQ(JsonValue::parse(items_part_head(3, 0) + text.substr(1, text.size() - 2) +
                             std::string(kItemsPartTail)),
            JsonValue({{"answer", 3}, {"part", 0}, {"items", JsonValue::parse(text)}}));
  EXPECT_EQ(JsonValue::parse(parts_envelope(3, 2, true)),
            JsonValue::parse(R"({"okParts":{"id":3,"parts":2,"items":true}})"));
}

TEST(JsonValueCheck, AcceptsOneWholeValueOfBoundedDepth) {
  EXPECT_TRUE(is_json_value(R"({"type":"delta","text":"é\u2028"})"));
  EXPECT_TRUE(is_json_value("null"));
  // 128 levels is the deepest nesting accepted, and the next line is one level over.
  EXPECT_TRUE(is_json_value(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(is_json_value(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(is_json_value(""));
  EXPECT_FALSE(is_json_value("1, 2"));
  // Starting with a valid value is not enough. Pasted into the receive call, this text would close
  // the call and go on as script.
  EXPECT_FALSE(is_json_value("1]); alert(1); (["));
  EXPECT_FALSE(is_json_value("{'a':1}"));
}

TEST(PushScript, HandsTheItemsOverAsOneArray) {
  const std::string script = receive_script(
      {channel_item(3, 0, R"({"type":"delta"})"), event_item("auth-changed", "null")});
  // The test before the call makes the script do nothing on a page that has not defined the
  // receiver.
  EXPECT_EQ(
      script,
      R"(window.__qvReceive && window.__qvReceive([{"channel":3,"index":0,"message":{"type":"delta"}},{"event":"auth-changed","payload":null}]);)");
  // The event name is JSON text, whatever it holds.
  EXPECT_EQ(event_item("a\"b", "1"), R"({"event":"a\"b","payload":1})");
}

// Past U+00FF every character goes as an escape, so that the script stays
// Latin-1; the items still read as the same JSON.
TEST(PushScript, KeepsTheScriptToLatin1) {
  const std::string text = "caf\u00e9 \u2014 \U0001F642 \u2028 \u00ff\u0100 \\ \"";
  const std::string item = JsonValue({{"t", text}}).dump();
  const std::string script = receive_script({item, item});
  // In UTF-8 the characters up to U+00FF start with 0xC2 or 0xC3, and 0xC4 is the first byte of
  // U+0100. A byte of 0xC4 or more would therefore belong to a character past Latin-1.
  for (unsigned char c : script) EXPECT_LT(c, 0xC4) << script;
  EXPECT_NE(script.find("caf\u00e9"), std::string::npos) << "Latin-1 stays as it is";
  EXPECT_NE(script.find("\\ud83d\\ude42"), std::string::npos) << script;
  // The opening text ends with the list's "[", so stepping back one character keeps it. The length
  // leaves off the closing ");" and keeps the "]".
  const std::string batch =
      script.substr(kReceiveOpen.size() - 1, script.size() - kReceiveOpen.size() - 1);
  EXPECT_EQ(JsonValue::parse(batch), JsonValue::parse("[" + item + "," + item + "]"));
}

// A batch that goes as data is the items' JSON array in ASCII: every other
// character as an escape, and a byte that is not UTF-8 as U+FFFD; it reads as
// the same JSON.
TEST(PushData, WritesTheItemsAsOneArrayOfAscii) {
  struct Case {
    std::string json;
    std::string ascii;
  };
  // Unlike the script form, this one escapes Latin-1 characters too. A cut-off sequence gives one
  // U+FFFD for each of its stray bytes, here two, and escapes already in the text are copied as
  // they stand.
  const std::vector<Case> cases = {
      {R"({"t":"plain"})", R"({"t":"plain"})"},
      {"{\"t\":\"caf\u00e9\"}", R"({"t":"caf\u00e9"})"},
      {"{\"t\":\"\u2014 \u2028\"}", R"({"t":"\u2014 \u2028"})"},
      {"{\"t\":\"\U0001F642\"}", R"({"t":"\ud83d\ude42"})"},
      {"{\"t\":\"a\xff"
       "b\"}",
       R"({"t":"a\ufffdb"})"},
      {"{\"t\":\"\xe2\x80\"}", R"({"t":"\ufffd\ufffd"})"},
      {R"({"t":"\\ \" \u0041"})", R"({"t":"\\ \" \u0041"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_ascii_json(out, c.json);
    EXPECT_EQ(out, c.ascii) << c.json;
  }
  const std::string item = "{\"t\":\"caf\u00e9 \U0001F642\"}";
  std::string batch;
  // An item may come in up to three pieces that are valid JSON only when joined. The second item
  // is split inside its list to show that nothing is put between them.
  const std::vector<ItemPieces> items = {{item, {}, {}}, {"{\"a\":", "[1,", "2]}"}};
  write_receive_batch(batch, items);
  EXPECT_EQ(batch, R"([{"t":"caf\u00e9 \ud83d\ude42"},{"a":[1,2]}])");
  EXPECT_EQ(JsonValue::parse(batch), JsonValue::parse("[" + item + R"(,{"a":[1,2]}])"));
}

}  // namespace
}  // namespace qv::fw
