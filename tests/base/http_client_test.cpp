/*
 * Posts with HttpClient to small local servers that follow a script, and checks both what went
 * over the wire and what came back. A reply reaches the handler as one head followed by body
 * pieces, while a failure comes back from post with its stage: kSend before the head, kBody after
 * it. Recorder is the handler used throughout. The time-out tests run in real time, so their
 * pauses and limits are chosen to lie well apart.
 */
#include "base/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.h"

namespace qv {
namespace {

using test::FakeHttpServer;
using test::RefusingPort;
using test::ScriptedReply;
using test::UnansweredPort;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// Keeps what a reply handed over; can stop after a number of body pieces.
struct Recorder : HttpReplyHandler {
  std::vector<int> heads;
  std::vector<std::string> chunks;
  std::optional<size_t> stop_after;

  void on_head(const HttpHead& head) override {
    // Holds in every test that uses this handler: no body piece may come before the head.
    EXPECT_TRUE(chunks.empty()) << "head after body";
    heads.push_back(head.status);
  }
  bool on_body(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    // The piece is stored first, so with stop_after at 1 the first piece is kept and the answer is
    // already false. Without a value the whole body is read.
    return !stop_after || chunks.size() < *stop_after;
  }
  std::string body() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

HttpClient client(std::optional<std::string> user_agent = std::nullopt) {
  return *HttpClient::create({.user_agent = std::move(user_agent)});
}

TEST(HttpClient, SendsHeadersInOrderWithTheBodyAndNothingUnasked) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::whole(200, "fine"));
  // Large enough for curl to add "Expect: 100-continue" of its own accord.
  const std::string body(1200 * 1024, 'b');
  Recorder recorder;
  const auto result = client("Quorvane/1.0.0")
                          .post({server.base_url() + "/v1/path?x=1",
                                 {{"x-api-key", "k1"},
                                  {"anthropic-version", "v"},
                                  {"content-type", "application/json"},
                                  {"x-empty", ""}},
                                 body},
                                recorder);
  ASSERT_TRUE(result.has_value()) << result.error().description;
  EXPECT_THAT(recorder.heads, ElementsAre(200));
  EXPECT_EQ(recorder.body(), "fine");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/path?x=1");
  EXPECT_EQ(request.body, body);
  // ElementsAre fixes the full list and its order, so a header that curl adds by itself, such as
  // Accept or Expect, fails the test. The empty x-empty must be sent too, although curl by default
  // leaves out a header with nothing after its colon.
  EXPECT_THAT(
      request.headers,
      ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                  Pair("User-Agent", "Quorvane/1.0.0"), Pair("x-api-key", "k1"),
                  Pair("anthropic-version", "v"), Pair("content-type", "application/json"),
                  Pair("x-empty", ""), Pair("Content-Length", std::to_string(body.size()))));
}

TEST(HttpClient, SendsNoUserAgentOrContentTypeUnlessAsked) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::whole(204, ""));
  Recorder recorder;
  // For a POST curl would by default add a form Content-Type and an Accept header; the checks
  // below show that both are held back.
  ASSERT_TRUE(client().post({server.base_url() + "/", {}, "a=b"}, recorder).has_value());
  const auto request = server.requests().at(0);
  EXPECT_FALSE(request.header("User-Agent"));
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Accept"));
  EXPECT_THAT(recorder.heads, ElementsAre(204));
}

TEST(HttpClient, DeliversTheBodyAsItArrives) {
  FakeHttpServer server;
  // The offsets 4 and 8 cut the body into "one|", "two|" and "three".
  ScriptedReply reply = ScriptedReply::chunked(200, "one|two|three", {4, 8});
  reply.gated = true;  // each piece goes out only once the one before was handed over
  server.add_reply(reply);
  // Each piece handed over releases the next. A client that gathered the whole body first would
  // never call release, and the reply would not go on.
  struct Releasing : Recorder {
    FakeHttpServer* server = nullptr;
    bool on_body(std::string_view chunk) override {
      server->release();
      return Recorder::on_body(chunk);
    }
  } recorder;
  recorder.server = &server;
  ASSERT_TRUE(client().post({server.base_url() + "/", {}, ""}, recorder).has_value());
  EXPECT_THAT(recorder.chunks, ElementsAre("one|", "two|", "three"));
}

TEST(HttpClient, AHandlerThatStopsIsNoFailure) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::chunked(200, "aaaa|bbbb|cccc", {5, 10}));
  Recorder recorder;
  recorder.stop_after = 1;
  // For curl a callback that stops the transfer is an error, so the client has to tell a handler's
  // wish to stop from a real failure.
  const auto result = client().post({server.base_url() + "/", {}, ""}, recorder);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(recorder.chunks.size(), 1u);
}

TEST(HttpClient, ABodyThatBreaksOffFailsAfterTheHead) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::chunked(200, "first", {}).then_reset());
  Recorder recorder;
  const auto result = client().post({server.base_url() + "/", {}, ""}, recorder);
  ASSERT_FALSE(result.has_value());
  // The head had arrived, so this is a body failure, and the piece received before the break stays
  // delivered.
  EXPECT_EQ(result.error().stage, HttpFailure::Stage::kBody);
  EXPECT_FALSE(result.error().description.empty());
  EXPECT_THAT(recorder.heads, ElementsAre(200));
  EXPECT_EQ(recorder.body(), "first");
}

TEST(HttpClient, ARefusedConnectionFailsToSendWithoutNamingTheAddress) {
  RefusingPort port;
  Recorder recorder;
  // Messages from curl can name the host and port, and the query here holds a key. The description
  // must contain none of them, so it can be shown or logged.
  const auto result = client().post({port.base_url() + "/v1beta/x?key=secret", {}, ""}, recorder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, HttpFailure::Stage::kSend);
  EXPECT_THAT(result.error().description, Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(result.error().description, Not(HasSubstr(std::to_string(port.port()))));
  EXPECT_THAT(result.error().description, Not(HasSubstr("secret")));
  EXPECT_TRUE(recorder.heads.empty());
}

TEST(HttpClient, RefusesControlCharactersInHeadersBeforeConnecting) {
  FakeHttpServer server;
  // The value with a NUL needs its length, 7, because a plain C string would end after "se". A
  // line break in a value would otherwise start a header of its own.
  for (const std::string& value :
       std::vector<std::string>{"se\ncret", "se\rcret", std::string("se\0cret", 7), "se\x7f"}) {
    Recorder recorder;
    const auto result =
        client().post({server.base_url() + "/", {{"x-api-key", value}}, ""}, recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::kSend);
    // All the values begin with "se", so this catches a description that repeats even the start of
    // one.
    EXPECT_THAT(result.error().description, Not(HasSubstr("se")));
  }
  Recorder recorder;
  EXPECT_FALSE(client().post({server.base_url() + "/", {{"bad name", "v"}}, ""}, recorder));
  // Nothing connected: the headers are checked before any network work, and a name with a space is
  // refused the same way.
  EXPECT_EQ(server.connection_count(), 0);
}

HttpClient impatient_client() {
  return *HttpClient::create({.user_agent = std::nullopt, .idle_timeout = 300ms});
}

TEST(HttpClient, WaitsFiveMinutesOfSilenceByDefault) {
  EXPECT_EQ(HttpClientOptions{}.idle_timeout, std::chrono::seconds(300));
  // Whole seconds are written in s; other lengths, such as 300 ms, stay in milliseconds.
  EXPECT_EQ(idle_timeout_description(kIdleTimeout), "time-out: no data received for 300 s");
}

// The same silence is tried at three points. The description is the same each time, but the stage
// is kSend until a head has arrived and kBody after that.
TEST(HttpClient, SilenceAnywhereEndsTheTransferWithTheTimeOutNamed) {
  const std::string timed_out = "time-out: no data received for 300 ms";
  {
    SCOPED_TRACE("a connection that is never accepted");
    UnansweredPort port;
    Recorder recorder;
    const auto result = impatient_client().post({port.base_url() + "/", {}, ""}, recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::kSend);
    EXPECT_EQ(result.error().description, timed_out);
  }
  {
    SCOPED_TRACE("no reply head");
    FakeHttpServer server;
    server.add_reply(ScriptedReply::silent());
    Recorder recorder;
    const auto result = impatient_client().post({server.base_url() + "/", {}, ""}, recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::kSend);
    EXPECT_EQ(result.error().description, timed_out);
    EXPECT_TRUE(recorder.heads.empty());
  }
  {
    SCOPED_TRACE("a body that stops");
    FakeHttpServer server;
    server.add_reply(ScriptedReply::chunked(200, "first").then_stall());
    Recorder recorder;
    const auto result = impatient_client().post({server.base_url() + "/", {}, ""}, recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::kBody);
    EXPECT_EQ(result.error().description, timed_out);
    EXPECT_EQ(recorder.body(), "first");
  }
}

TEST(HttpClient, ASlowButLivingTransferIsNeverCut) {
  // One byte every 100 ms for three times the silence allowed, head included.
  const std::string body = "trickled, byte by byte";
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
  ScriptedReply reply = ScriptedReply::chunked(200, body, every_byte);
  // The first split is where the head ends, so this is the head exactly as sent.
  const std::string head = reply.bytes.substr(0, reply.splits.front());
  // Two more cuts at a third and two thirds of the head make it trickle too. They go in front
  // because the offsets must stay in ascending order.
  reply.splits.insert(reply.splits.begin(), {head.size() / 3, 2 * head.size() / 3});
  reply.pause = 100ms;
  FakeHttpServer server;
  server.add_reply(reply);
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  const auto result = impatient_client().post({server.base_url() + "/", {}, ""}, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().description;
  EXPECT_EQ(recorder.body(), body);
  // The 22 body bytes at 100 ms apart take about two seconds, so the transfer outlasted 900 ms
  // although no single gap came near the 300 ms allowed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 300ms);
}

// A deadline bounds the whole transfer, however lively: before the head it
// fails the send, after it the body; without one nothing is cut.
TEST(HttpClient, ADeadlineEndsATransferThatIsNeverSilent) {
  // 60 bytes at 50 ms apart need about 3 s, so the deadline of 1 s falls within the body, while
  // each gap stays far below the idle time-out of 300 ms.
  const std::string body(60, '.');
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
  ScriptedReply dripping = ScriptedReply::chunked(200, body, every_byte);
  dripping.pause = 50ms;
  const auto deadline = HttpClient::create({.idle_timeout = 300ms, .deadline = 1s}).value();
  // The idle time-out of 5 s is longer than the deadline here, so only the deadline can end the
  // silent reply.
  const auto silent_head = HttpClient::create({.idle_timeout = 5s, .deadline = 1s}).value();
  FakeHttpServer server;
  server.add_reply(dripping);
  server.add_reply(ScriptedReply::silent());

  Recorder recorder;
  const auto cut = deadline.post({server.base_url() + "/", {}, ""}, recorder);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().stage, HttpFailure::Stage::kBody);
  EXPECT_EQ(cut.error().description, "time-out: the reply took longer than 1 s");
  EXPECT_LT(recorder.body().size(), body.size());

  Recorder nothing;
  const auto unsent = silent_head.post({server.base_url() + "/", {}, ""}, nothing);
  ASSERT_FALSE(unsent.has_value());
  EXPECT_EQ(unsent.error().stage, HttpFailure::Stage::kSend);
  EXPECT_EQ(unsent.error().description, "time-out: the reply took longer than 1 s");
  EXPECT_EQ(deadline_description(std::chrono::milliseconds(1500)),
            "time-out: the reply took longer than 1500 ms");
}

TEST(HttpClient, DoesNotFollowRedirects) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::whole(302, "moved", {{"location", "/elsewhere"}}));
  // A client that followed the redirect would fetch this reply, and the server would then count
  // two requests.
  server.add_reply(ScriptedReply::whole(200, "followed"));
  Recorder recorder;
  ASSERT_TRUE(client().post({server.base_url() + "/", {}, ""}, recorder).has_value());
  EXPECT_THAT(recorder.heads, ElementsAre(302));
  EXPECT_EQ(recorder.body(), "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RefusesOtherSchemes) {
  Recorder recorder;
  // curl can read file URLs itself, so the client has to limit the schemes; otherwise a URL could
  // hand over a local file.
  const auto result = client().post({"file:///etc/passwd", {}, ""}, recorder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, HttpFailure::Stage::kSend);
}

TEST(HttpStatus, TextIsTheCodeAndTheStandardPhrase) {
  // Codes without a standard phrase, here 529 and 299, give just the number with no space after
  // it.
  const std::pair<int, std::string_view> cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {529, "529"},
      {299, "299"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // A space becomes %20, not "+", and "%" itself is encoded, so text that already looks encoded
  // survives decoding. Hex digits are upper case.
  EXPECT_EQ(percent_encode("a b&c=d/e?f#g+h%\n"), "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25%0A");
  // Encoding works on UTF-8 bytes, so this one character gives two escapes.
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
}  // namespace qv
