#include "framework/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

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
