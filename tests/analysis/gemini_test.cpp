/*
 * Runs Gemini calls against a scripted local HTTP server and checks what comes back, what is
 * logged and what the sink is told. A test queues a reply, then calls ask() on the fixture, which
 * sends one fixed request and splits off the provider log line. The sink and the server live as
 * long as the test, so events and requests pile up over several calls. Recorded replies cover the
 * ordinary outcomes, while handwritten ones cover key encoding and bodies that cannot be parsed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "commands/analysis/providers.h"
#include "support/fake_http_server.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::delta;
using test::done;
using test::error;
using test::FakeHttpServer;
using test::RecordingSink;
using test::ScriptedReply;
using test::SinkEvent;
using test::StderrCapture;
using test::without_millis;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class GeminiCall : public ::testing::Test {
 protected:
  struct Outcome {
    std::expected<void, std::string> result;
    std::string log;  // after the provider line
  };

  // Captures stderr around one call and returns the log with its times replaced by {}. The
  // provider line is checked here and cut off at the first line feed, so tests compare only what
  // follows it.
  Outcome ask(std::string_view key = "secret") {
    StderrCapture capture;
    auto result = services_.ask({.provider = Provider::kGemini,
                                 .preferred_model = "gemini",
                                 .key = key,
                                 .base64_image = "iVBORw0KGgo=",
                                 .system_prompt = "system",
                                 .user_message = "user"},
                                sink_);
    std::string log = without_millis(capture.finish());
    EXPECT_THAT(log, StartsWith("[API] provider=gemini (preferred=gemini) image"));
    return {std::move(result), log.substr(log.find('\n') + 1)};
  }

  FakeHttpServer server_;
  // All four service addresses point at the fake server, which must be declared first because its
  // address is read here.
  ModelServices services_{
      {server_.base_url(), server_.base_url(), server_.base_url(), server_.base_url()}};
  RecordingSink sink_;
};

TEST_F(GeminiCall, WireRepliesAnswerAsRecorded) {
  int cases = 0;
  for (const auto& path : test::wire_fixtures("gemini")) {
    SCOPED_TRACE(path.filename().string());
    ++cases;
    const auto fixture = test::read_fixture(path);
    const auto& expected = fixture["expected"];
    server_.add_reply(ScriptedReply::whole(fixture["http_status"].get<int>(),
                                           fixture["body_text"].get<std::string>()));
    // The sink is shared by all fixtures, so the events of the previous one have to go before the
    // next call.
    sink_.events.clear();
    const auto [result, log] = ask();

    // The recorded lines carry no line ends, so each gets one to match the captured text.
    std::string expected_log;
    for (const auto& line : expected["log_lines"]) expected_log += line.get<std::string>() + "\n";
    EXPECT_EQ(log, expected_log);
    if (expected["outcome"] == "success") {
      EXPECT_TRUE(result.has_value());
      std::vector<SinkEvent> messages;
      for (const auto& m : expected["messages"]) {
        messages.push_back(m["kind"] == "delta" ? delta(m["text"].get<std::string>())
                                                : done(m["full_text"].get<std::string>()));
      }
      EXPECT_THAT(sink_.events, ElementsAreArray(messages));
    } else {
      const std::string text = expected["command_error_text"].get<std::string>();
      EXPECT_EQ(result, std::unexpected(text));
      EXPECT_THAT(sink_.events, ElementsAre(error(text)));
    }
  }
  // Guards against a fixture directory that is empty or incomplete, which would let the loop pass
  // without testing anything.
  EXPECT_EQ(cases, 9);
}

TEST_F(GeminiCall, SendsTheKeyEncodedInTheQueryAndTheUserAgent) {
  server_.add_reply(ScriptedReply::whole(200, R"({"candidates":[]})"));
  ASSERT_TRUE(ask("a b&key=c\n").result.has_value());
  const auto request = server_.requests().at(0);
  // In the query the blank becomes %20, & becomes %26, = becomes %3D and the line feed %0A, so the
  // key cannot add a parameter or break the request line.
  EXPECT_EQ(request.target,
            "/v1beta/models/gemini-2.0-flash:generateContent?key=a%20b%26key%3Dc%0A");
  EXPECT_EQ(request.header("User-Agent"), "Quorvane/1.0.0");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_FALSE(request.header("x-api-key"));
}

TEST_F(GeminiCall, ABodyThatIsNoJsonIsAFailureWithoutMessage) {
  // Well-formed brackets, but 200 levels deep: nesting alone makes the parse fail.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string_view body : {"nope", "", too_deep.c_str()}) {
    SCOPED_TRACE(body);
    server_.add_reply(ScriptedReply::whole(200, body));
    const auto [result, log] = ask();
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Failed to parse Gemini response: "));
    EXPECT_EQ(log, "[API] gemini status: 200 OK ({}ms)\n");
  }
  // Checked once after the loop: none of the three failures reached the sink; the caller learns of
  // them from the result alone.
  EXPECT_THAT(sink_.events, IsEmpty());
}

TEST_F(GeminiCall, ABodyThatBreaksOffIsAFailureWithoutMessage) {
  // The head promises 100 bytes but only 15 follow, so the body ends early under a 200 status and
  // is reported as a parse failure.
  server_.add_reply(
      ScriptedReply::raw("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"candidates\":[", {}));
  server_.add_reply(ScriptedReply::whole(503, "").then_reset());
  auto [result, log] = ask();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Failed to parse Gemini response: "));
  EXPECT_THAT(sink_.events, IsEmpty());
}

}  // namespace
}  // namespace qv
