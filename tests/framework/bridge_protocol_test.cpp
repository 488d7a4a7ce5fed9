#include "framework/bridge_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

TEST(HeldAnswer, ArrayRunsEndOnlyBetweenWholeItems) {
  using Runs = std::vector<std::string>;
  struct Case {
    std::string json;
    size_t run_size;
    std::optional<Runs> runs;
  };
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
    for (auto [begin, end] : *runs) texts.push_back(c.json.substr(begin, end - begin));
    EXPECT_EQ(texts, *c.runs) << c.json;
  }
}

TEST(HeldAnswer, PathsNameTheIdAndThePartOnly) {
  const std::string path = held_answer_path("0a1b", 12);
  EXPECT_EQ(parse_held_answer_path(path), (std::pair<std::string, size_t>{"0a1b", 12}));
  EXPECT_EQ(JsonValue::parse(held_items_envelope("0a1b", 2)),
            JsonValue::parse(R"({"okItems":[")" + held_answer_path("0a1b", 0) + R"(",")" +
                             held_answer_path("0a1b", 1) + R"("]})"));
  for (const std::string& other :
       {std::string("/main.js"), std::string(kHeldAnswerPrefix),
        std::string(kHeldAnswerPrefix) + "id", std::string(kHeldAnswerPrefix) + "/1",
        std::string(kHeldAnswerPrefix) + "id/", std::string(kHeldAnswerPrefix) + "id/-1",
        std::string(kHeldAnswerPrefix) + "id/1x",
        std::string(kHeldAnswerPrefix) + "id/99999999999"}) {
    EXPECT_FALSE(parse_held_answer_path(other)) << other;
  }
  const auto a = new_held_answer_id();
  const auto b = new_held_answer_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(JsonValueCheck, AcceptsOneWholeValueOfBoundedDepth) {
  EXPECT_TRUE(is_json_value(R"({"type":"delta","text":"é\u2028"})"));
  EXPECT_TRUE(is_json_value("null"));
  EXPECT_TRUE(is_json_value(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(is_json_value(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(is_json_value(""));
  EXPECT_FALSE(is_json_value("1, 2"));
  EXPECT_FALSE(is_json_value("1]); alert(1); (["));
  EXPECT_FALSE(is_json_value("{'a':1}"));
}

TEST(PushScript, HandsTheItemsOverAsOneArray) {
  const std::string script = receive_script(
      {channel_item(3, 0, R"({"type":"delta"})"), event_item("auth-changed", "null")});
  EXPECT_EQ(
      script,
      R"(window.__qvReceive && window.__qvReceive([{"channel":3,"index":0,"message":{"type":"delta"}},{"event":"auth-changed","payload":null}]);)");
  // The event name is JSON text, whatever it holds.
  EXPECT_EQ(event_item("a\"b", "1"), R"({"event":"a\"b","payload":1})");
}

}  // namespace
}  // namespace qv::fw
