/*
 * Compares stream events with their exact JSON text and parses the request argument of the analyze
 * command from call arguments. The parsing cases run from one table that covers the object form,
 * the array form and the faults of each. Error texts are compared whole, so any change in their
 * wording fails a test.
 */
#include "records/analysis.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StreamEvent, GoldenTexts) {
  // An empty delta still writes its text member rather than leaving it out.
  EXPECT_EQ(stream_event_to_json(StreamDelta{""}), R"({"type":"delta","text":""})");
  EXPECT_EQ(stream_event_to_json(StreamDone{"All done."}),
            R"({"type":"done","full_text":"All done."})");
  EXPECT_EQ(stream_event_to_json(StreamError{"PRIVACY_BLOCKED"}),
            R"({"type":"error","message":"PRIVACY_BLOCKED"})");
  // Only the quotation mark, the backslash and controls below U+0020 are escaped.
  EXPECT_EQ(stream_event_to_json(StreamDelta{"a\"b\\c\nd\te\x01\x1f\x7f é/</script>"}),
            "{\"type\":\"delta\",\"text\":\"a\\\"b\\\\c\\nd\\te\\u0001\\u001f\x7f "
            "é/</script>\"}");
}

// The request is compared only when expected is "ok"; fault cases leave it at its default.
struct ArgCase {
  const char* args;
  const char* expected;  // "ok" or the error text
  AnalyzeRequest request = {};
};

TEST(AnalyzeRequestArg, ObjectAndArrayForms) {
  const std::string prefix = "invalid args `request` for command `analyze_with_claude`: ";
  // Absent and null optional members both become nullopt, while "" stays an empty string. Unknown
  // members are ignored and names are case-sensitive, so "App_name" counts as missing. With
  // several fields missing, the first in field order is named: base64_image, not window_title. In
  // the array form the position decides the field: three elements are too few, four leave the
  // language out, five fill everything and six are too many.
  const ArgCase cases[] = {
      {R"({"request":{"base64_image":"AA==","app_name":"Code","window_title":"main.rs"}})",
       "ok",
       {"AA==", "Code", "main.rs", std::nullopt, std::nullopt}},
      {R"({"request":{"window_title":"t","app_name":"a","base64_image":"i","user_question":"",
          "language":""}})",
       "ok",
       {"i", "a", "t", "", ""}},
      {R"({"request":{"base64_image":"i","app_name":"a","window_title":"t","user_question":null,
          "language":null,"model":"x","persona":{"deep":[1]}}})",
       "ok",
       {"i", "a", "t", std::nullopt, std::nullopt}},
      {R"({"request":{"base64_image":"i","App_name":"a","window_title":"t"}})",
       "missing field `app_name`"},
      {R"({"request":{"app_name":"a"}})", "missing field `base64_image`"},
      {R"({"request":{"base64_image":"i","app_name":7,"window_title":"t"}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"request":{"base64_image":"i","app_name":"a","window_title":"t","language":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"request":null})", "invalid type: null, expected struct AnalyzeRequest"},
      {R"({"request":"i"})", "invalid type: string \"i\", expected struct AnalyzeRequest"},
      {R"({"request":["i","a","t"]})",
       "invalid length 3, expected struct AnalyzeRequest with 5 elements"},
      {R"({"request":["i","a","t",null]})", "ok", {"i", "a", "t", std::nullopt, std::nullopt}},
      {R"({"request":["i","a","t","q","French"]})", "ok", {"i", "a", "t", "q", "French"}},
      {R"({"request":["i","a","t",null,null,"x"]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"request":["i",1,"t",null]})", "invalid type: integer `1`, expected a string"},
  };
  for (const ArgCase& c : cases) {
    // Takes the whole argument object and picks the request member out of it.
    auto result = analyze_request_arg(CallArgs("analyze_with_claude", c.args));
    // The conversion to std::string makes this compare characters; two plain char pointers would
    // compare addresses.
    if (std::string(c.expected) == "ok") {
      ASSERT_TRUE(result) << c.args << ": " << result.error();
      EXPECT_EQ(*result, c.request) << c.args;
    } else {
      ASSERT_FALSE(result) << c.args;
      EXPECT_EQ(result.error(), prefix + c.expected) << c.args;
    }
  }
  // Without the request key the error has another shape: it lacks the prefix used above, and the
  // unrelated onEvent member does not matter.
  auto missing = analyze_request_arg(CallArgs("analyze_with_claude", R"({"onEvent":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command analyze_with_claude missing required key request");
}

}  // namespace
}  // namespace qv
