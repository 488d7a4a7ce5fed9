/*
 * Checks the exact JSON text of window, capture and permission records, then the parsing of the
 * optional crop argument. Some records are serialised straight to text and others are built as
 * JSON values and then printed compactly; both ways must give the same member order. The crop
 * cases share one table, in which a missing crop is a valid outcome and not a fault.
 */
#include "records/capture.h"

#include <gtest/gtest.h>

#include "records/permission.h"

namespace qv {
namespace {

TEST(CaptureRecords, GoldenTexts) {
  EXPECT_EQ(serialize_window_info({"Code", ""}), R"({"app_name":"Code","title":""})");
  // The width is the largest 32-bit unsigned value; passing through a signed 32-bit type would
  // turn it into -1.
  EXPECT_EQ(serialize_capture_result({"iVBORw0KGgo=", 4294967295u, 1}),
            R"({"base64_image":"iVBORw0KGgo=","width":4294967295,"height":1})");
  EXPECT_EQ(to_compact_json(window_info_response({"Ünïcode", "a \"b\""})),
            R"({"app_name":"Ünïcode","title":"a \"b\""})");
  // An empty cache is written as a bare null, not as an object with empty members.
  EXPECT_EQ(to_compact_json(cached_window_info_value(std::nullopt)), "null");
  EXPECT_EQ(to_compact_json(cached_capture_value(std::nullopt)), "null");
  EXPECT_EQ(to_compact_json(cached_capture_value(CaptureResult{"x", 2, 3})),
            R"({"base64_image":"x","width":2,"height":3})");
  EXPECT_EQ(to_compact_json(permission_status_to_json({true})), R"({"granted":true})");
  EXPECT_EQ(to_compact_json(permission_status_to_json({false})), R"({"granted":false})");
}

TEST(CropParamsArg, Forms) {
  const std::string prefix = "invalid args `crop` for command `capture_screen`: ";
  // The crop member matters only for "ok"; "none" expects nullopt, and other texts are the fault
  // that follows the prefix.
  struct Case {
    const char* args;
    const char* expected;  // "none", "ok" or the fault
    CropParams crop = {};
  };
  // Numbers may be integers, fractions or exponents: 1e2 reads as 100 and -2.5E-1 as -0.25.
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer holds, so it has to be
  // read as a double. Parsing checks types and not ranges, so a negative x and a zero screen width
  // pass. The array form needs exactly six elements, as no field is optional.
  const Case cases[] = {
      {R"({})", "none"},
      {R"({"crop":null})", "none"},
      {R"({"crop":{"x":1,"y":2,"width":30,"height":40,"screen_width":1920,"screen_height":1080}})",
       "ok",
       {1, 2, 30, 40, 1920, 1080}},
      {R"({"crop":{"x":-5,"y":0.5,"width":1e2,"height":-2.5E-1,"screen_width":0,
          "screen_height":18446744073709551616,"z":"ignored"}})",
       "ok",
       {-5, 0.5, 100, -0.25, 0, 18446744073709551616.0}},
      {R"({"crop":[1,2,3,4,5,6]})", "ok", {1, 2, 3, 4, 5, 6}},
      {R"({"crop":{"x":1,"y":2,"width":3,"height":4,"screen_width":5}})",
       "missing field `screen_height`"},
      {R"({"crop":{"x":null,"y":2,"width":3,"height":4,"screen_width":5,"screen_height":6}})",
       "invalid type: null, expected f64"},
      {R"({"crop":{"x":"1","y":2,"width":3,"height":4,"screen_width":5,"screen_height":6}})",
       "invalid type: string \"1\", expected f64"},
      {R"({"crop":"0,0,1,1"})", "invalid type: string \"0,0,1,1\", expected struct CropParams"},
      {R"({"crop":true})", "invalid type: boolean `true`, expected struct CropParams"},
      {R"({"crop":[1,2,3,4,5]})", "invalid length 5, expected struct CropParams with 6 elements"},
      {R"({"crop":[1,2,3,4,5,6,7]})", "invalid length 7, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto result = crop_params_arg(CallArgs("capture_screen", c.args));
    std::string expected = c.expected;
    if (expected == "none" || expected == "ok") {
      ASSERT_TRUE(result) << c.args << ": " << result.error();
      // Both branches become an optional, so a single comparison covers the absent crop and the
      // parsed one.
      EXPECT_EQ(*result, expected == "none" ? std::nullopt : std::optional(c.crop)) << c.args;
    } else {
      ASSERT_FALSE(result) << c.args;
      EXPECT_EQ(result.error(), prefix + expected) << c.args;
    }
  }
}

}  // namespace
}  // namespace qv
