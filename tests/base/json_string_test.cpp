#include "base/json_string.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

// How nlohmann's writer, which wrote every file so far, writes a string value.
std::string reference(const std::string& text) {
  return nlohmann::ordered_json(text).dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
}

std::string written(const std::string& text) {
  std::string out = "x";
  append_json_string(out, text);
  return out.substr(1);
}

TEST(JsonString, StringsComeOutAsTheReferenceWriterWritesThem) {
  std::vector<std::string> texts = {
      "",
      "plain",
      "a/b \"quoted\" back\\slash",
      "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
      "\x7f",
      // Not UTF-8: a lone continuation, a cut character (inside and at the end),
      // an overlong form, a surrogate, a byte that never occurs.
      "a\x80z",
      "a\xc3z",
      "ends in \xe2\x82",
      "\xc0\x80",
      "\xed\xa0\x80",
      "\xf5\x80\x80\x80 and more",
  };
  // Every ASCII character alone and inside runs at each alignment of an eight-byte word.
  for (int c = 0; c < 0x80; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    for (size_t at = 0; at < 17; ++at) {
      std::string run(24, 'Q');
      run[at] = static_cast<char>(c);
      texts.push_back(run);
    }
  }
  for (const std::string& text : texts) EXPECT_EQ(written(text), reference(text)) << text;
}

}  // namespace
}  // namespace qv
