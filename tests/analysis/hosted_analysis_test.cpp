/*
 * Covers the analysis that goes through the hosted backend, from the request on the wire to the
 * events handed to the sink. The HostedAnalysis fixture runs analyze_via_backend against a fake
 * server, with a token and a base address that tests change between runs. HostedAnswerReader is
 * also driven directly, by a head, then body chunks, then finish, to test the event stream without
 * a network. The last test checks which addresses may receive the identity token.
 */
#include "commands/analysis/hosted_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "commands/analysis/backend_address.h"
#include "support/fake_http_server.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::delta;
using test::done;
using test::error;
using test::FakeHttpServer;
using test::log_lines;
using test::RecordingSink;
using test::RefusingPort;
using test::ScriptedReply;
using test::SinkEvent;
using test::StderrCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The window title holds quotes so that the expected bodies also show JSON escaping, and the
// missing question shows how an absent value is sent.
AnalyzeRequest request() {
  return {.base64_image = "iVBORw0KGgo=",
          .app_name = "1Password",
          .window_title = "Vault \"Work\"",
          .user_question = std::nullopt,
          .language = "French"};
}

class HostedAnalysis : public ::testing::Test {
 protected:
  struct Outcome {
    std::expected<void, std::string> result;
    std::vector<SinkEvent> events;
    std::vector<std::string> log;
  };

  // Uses a new sink and a new stderr capture for each run, so an outcome holds nothing from
  // earlier runs; only the server's requests add up.
  Outcome run(const AnalyzeRequest& req = request()) {
    RecordingSink sink;
    StderrCapture capture;
    // Both callbacks read the fixture's members when they are called, so a test changes the token
    // or the address by plain assignment before run().
    HostedService service{.id_token = [this] { return token_; },
                          .base_url = [this] { return base_url_; }};
    auto result = analyze_via_backend(req, service, sink);
    return {std::move(result), std::move(sink.events), log_lines(capture.finish())};
  }

  FakeHttpServer server_;
  std::expected<std::string, std::string> token_ = "id.token.value";
  // Takes its default from server_, which therefore has to be declared above it.
  std::string base_url_ = server_.base_url();
};

TEST_F(HostedAnalysis, SendsTheRawRequestWithTheTokenAndForwardsTheStreamUpToDone) {
  // The body is cut after 20 bytes, inside the first event's JSON just behind the word delta, so
  // the reader has to join two chunks before it can parse. The delta Z after done must not reach
  // the sink.
  server_.add_reply(ScriptedReply::chunked(200,
                                           "data: {\"type\":\"delta\",\"text\":\"A\"}\n\n"
                                           "data: {\"type\":\"done\"}\n\n"
                                           "data: {\"type\":\"delta\",\"text\":\"Z\"}\n\n",
                                           {20}));
  const Outcome outcome = run();

  EXPECT_TRUE(outcome.result.has_value());
  // The done event has no full_text, so the final text is built from the deltas received, here
  // just A.
  EXPECT_THAT(outcome.events, ElementsAre(delta("A"), done("A")));
  EXPECT_THAT(outcome.log,
              ElementsAre("[API] hosted analysis → " + server_.base_url() + "/v1/analyze"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/analyze");
  EXPECT_EQ(sent.header("Authorization"), "Bearer id.token.value");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("User-Agent"), std::nullopt);
  // The members come in alphabetical order, and the absent question is sent as null rather than
  // left out.
  EXPECT_EQ(sent.body,
            R"({"app_name":"1Password","base64_image":"iVBORw0KGgo=","language":"French",)"
            R"("user_question":null,"window_title":"Vault \"Work\""})");
}

TEST_F(HostedAnalysis, TheBaseAddressIsJoinedAsItStands) {
  // The extra slash is not merged with the one that starts the path, so the target begins with
  // two.
  base_url_ += "/";
  server_.add_reply(
      ScriptedReply::chunked(200, "data: {\"type\":\"done\",\"full_text\":\"x\"}\n\n"));
  AnalyzeRequest req = request();
  // An empty question stays an empty string and an absent language becomes null; the two are not
  // treated alike.
  req.user_question = "";
  req.language.reset();
  EXPECT_TRUE(run(req).result.has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "//v1/analyze");
  EXPECT_EQ(server_.requests()[0].body,
            R"({"app_name":"1Password","base64_image":"iVBORw0KGgo=","language":null,)"
            R"("user_question":"","window_title":"Vault \"Work\""})");
}

// The stream's events, read without a network.
TEST(HostedStream, EventsActByTheirType) {
  // Each case gives the body in chunks, the events the sink should get and the final result, where
  // {} stands for success. Chunk borders need not match event borders: in the second case the
  // second chunk holds a delta and the done event together.
  const struct {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<SinkEvent> events;
    std::expected<void, std::string> result;
  } cases[] = {
      {"done carries its own full text",
       {"data: {\"type\":\"delta\",\"text\":\"a\"}\n\ndata: {\"type\":\"done\",\"full_text\":"
        "\"whole\"}\n\n"},
       {delta("a"), done("whole")},
       {}},
      {"done without a text full_text joins the deltas",
       {"data: {\"type\":\"delta\",\"text\":\"a\"}\n\n",
        "data: {\"type\":\"delta\",\"text\":\"b\"}\n\ndata: "
        "{\"type\":\"done\",\"full_text\":7}\n\n"},
       {delta("a"), delta("b"), done("ab")},
       {}},
      {"deltas without a text, other types and non-JSON payloads are passed over",
       {"data: {\"type\":\"delta\"}\n\ndata: {\"type\":\"delta\",\"text\":null}\n\n"
        "data: {\"type\":\"ping\",\"text\":\"p\"}\n\ndata: {\"text\":\"q\"}\n\ndata: [DONE]\n\n"
        "data: \n\n: comment\n\ndata: {\"type\":\"delta\",\"text\":\"\"}\n\n"
        "data: {\"type\":\"done\"}\n\n"},
       {delta(""), done("")},
       {}},
      {"the end of the body without done is a cut answer; an unfinished event is dropped",
       {"data: {\"type\":\"delta\",\"text\":\"a\"}\r\n\r\n",
        "data: {\"type\":\"delta\",\"text\":\"b\"}\n\ndata: [DONE]\n\ndata: {\"type\":\"done\"}"},
       {delta("a"), delta("b")},
       std::unexpected("Stream error: the answer ended before it was complete")},
      {"an empty body is a cut answer",
       {},
       {},
       std::unexpected("Stream error: the answer ended before it was complete")},
      {"an error event ends with its message",
       {"data: {\"type\":\"delta\",\"text\":\"a\"}\n\ndata: {\"type\":\"error\",\"message\":"
        "\"quota exceeded\"}\n\ndata: {\"type\":\"done\"}\n\n"},
       {delta("a"), error("quota exceeded")},
       std::unexpected("quota exceeded")},
      {"an error event without a text message",
       {"data: {\"type\":\"error\",\"message\":42}\n\n"},
       {error("Unknown error")},
       std::unexpected("Unknown error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HostedAnswerReader reader(sink);
    // The reader is told of a 200 status before any body, as in a real exchange.
    reader.on_head(HttpHead{.status = 200, .received_at = {}, .time_to_first_byte = {}});
    bool reading = true;
    for (const auto& chunk : c.chunks) {
      // on_body returns false once the answer has ended, and no chunk may be offered after that.
      // The assertion stops a case whose chunks go on beyond its end.
      ASSERT_TRUE(reading) << "a chunk was offered after reading stopped";
      reading = reader.on_body(chunk);
    }
    // finish gets no transport error here, so a cut answer is recognised only by the missing done
    // or error event.
    EXPECT_EQ(reader.finish(std::nullopt), c.result);
    EXPECT_THAT(sink.events, ElementsAreArray(c.events));
  }
}

// The text is a prefix of the returned error; where message is true it is also the exact text of
// the sink's single event. The broken stream is reported through the result alone, after the delta
// that had already arrived.
TEST_F(HostedAnalysis, FailuresAndWhetherThePageIsTold) {
  const struct {
    std::string name;
    ScriptedReply reply;
    std::string text;
    bool message;
  } cases[] = {
      {"401", ScriptedReply::whole(401, "{\"error\":\"expired\"}"), "NOT_SIGNED_IN", true},
      {"other status", ScriptedReply::whole(503, "down"),
       "API error (503 Service Unavailable): down", true},
      {"broken stream",
       ScriptedReply::chunked(200, "data: {\"type\":\"delta\",\"text\":\"a\"}\n\ndata: {")
           .then_reset(),
       "Stream error: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server outlives the loop, so each case queues just the one reply that its run takes.
    server_.add_reply(c.reply);
    const Outcome outcome = run();
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_THAT(outcome.result.error(), StartsWith(c.text));
    if (c.message) {
      EXPECT_THAT(outcome.events, ElementsAre(error(c.text)));
    } else {
      EXPECT_THAT(outcome.events, ElementsAre(delta("a")));
    }
    EXPECT_EQ(outcome.log.size(), 1u) << "only the address line";
  }
}

TEST_F(HostedAnalysis, NothingIsSentWithoutATokenOrToAnAddressThatMayNotCarryIt) {
  token_ = std::unexpected("NOT_SIGNED_IN");
  Outcome outcome = run();
  EXPECT_EQ(outcome.result, std::unexpected("NOT_SIGNED_IN"));
  EXPECT_THAT(outcome.events, ElementsAre(error("NOT_SIGNED_IN")));
  // Without a token the run ends before the address line is logged.
  EXPECT_THAT(outcome.log, IsEmpty());

  token_ = "id.token.value";
  // Plain HTTP to a host that is not loopback: the token is valid, but the address may not carry
  // it.
  base_url_ = "http://example.com";
  outcome = run();
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_THAT(outcome.result.error(), StartsWith("Request failed: "));
  EXPECT_THAT(outcome.events, ElementsAre(error(outcome.result.error())));

  // A token that cannot travel in a header is refused before anything is sent.
  base_url_ = server_.base_url();
  token_ = "id\ntoken";
  outcome = run();
  EXPECT_THAT(outcome.result.error(), StartsWith("Request failed: "));
  EXPECT_THAT(outcome.events, ElementsAre(error(outcome.result.error())));
  EXPECT_EQ(outcome.result.error().find("token\n"), std::string::npos);

  // Counts over the three runs above, so it proves that each was refused before a connection was
  // opened, not merely before a request was written.
  EXPECT_EQ(server_.connection_count(), 0);

  // Here token and address are both acceptable and the connection itself fails; the sink still
  // gets the same text as the result.
  RefusingPort refusing;
  token_ = "id.token.value";
  base_url_ = refusing.base_url();
  outcome = run();
  EXPECT_THAT(outcome.result.error(), StartsWith("Request failed: "));
  EXPECT_THAT(outcome.events, ElementsAre(error(outcome.result.error())));
}

TEST(BackendAddress, TheTokenGoesOnlyOverHttpsOrToLoopback) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://quorvane-analysis-service.tormelix.com", true},
      {"HTTPS://example.com:8443/base", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.12.0.9", true},
      {"http://[::1]:9000/", true},
      {"http://localhost:3000", true},
      {"http://LocalHost", true},
      {"http://example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://127.0.0.1@example.com", false},
      {"http://10.0.0.1", false},
      {"http://[::ffff:10.0.0.1]", false},
      {"ftp://127.0.0.1", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_carry_identity_token(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace qv
