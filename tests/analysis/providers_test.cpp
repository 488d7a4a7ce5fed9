/*
 * Covers the choice of a model service, the requests built for each and the handling of their
 * answers. Choosing and building are pure functions and are compared value by value. For whole
 * calls the ModelServiceCall fixture points all services at one fake server and collects the
 * sink's events and the log, with times replaced by {}. The ModelServiceSend tests use a port that
 * refuses connections, which covers failures before any answer. Several tests also check that the
 * key stays out of errors and logs.
 */
#include <fmt/format.h>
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
using test::HeaderPairs;
using test::log_lines;
using test::RecordingSink;
using test::RefusingPort;
using test::ScriptedReply;
using test::StderrCapture;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

TEST(ChooseProvider, PreferredServiceWhenItsKeyIsPresentElseTheFirstKey) {
  struct Case {
    std::string_view model;
    ProviderKeys keys;
    std::optional<Provider> expected;
  };
  // When the preferred service has no key or is unknown, the first key present decides, in the
  // order Claude, OpenAI, Gemini, aiand. With keys for Gemini and aiand and the model "something"
  // that gives Gemini. A key counts as present even when it is empty, and without any key there is
  // no provider.
  const Case cases[] = {
      {"gemini", {.api_key = "a", .aiand_key = "i"}, Provider::kClaude},
      {"claude", {.aiand_key = "i"}, Provider::kAiand},
      {"Gemini", {"a", "o", "g", "i"}, Provider::kClaude},             // compared exactly
      {"aiand", {.api_key = "a", .aiand_key = ""}, Provider::kAiand},  // empty key is present
      {"openai", {.api_key = "a", .openai_key = "o"}, Provider::kOpenAi},
      {"openai", {.api_key = "a", .gemini_key = "g"}, Provider::kClaude},
      {"gemini", {.api_key = "a", .gemini_key = "g"}, Provider::kGemini},
      {"", {.openai_key = "o", .gemini_key = "g"}, Provider::kOpenAi},
      {"something", {.gemini_key = "g", .aiand_key = "i"}, Provider::kGemini},
      {"claude", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(choose_provider(c.model, c.keys), c.expected);
  }
}

// Turns the headers into pairs so that ElementsAre can check names, values and order at once.
HeaderPairs pairs(const std::vector<HttpHeader>& headers) {
  HeaderPairs out;
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

// The texts hold a non-ASCII letter, quotes, line feeds and a tab, so each expected body also pins
// how these are written in JSON.
ModelCall golden_call(Provider provider, std::string_view key = "KEY") {
  return {.provider = provider,
          .preferred_model = "claude",
          .key = key,
          .base64_image = "iVBORw0KGgo=",
          .system_prompt = "Sys \xC3\xA9",
          .user_message = "User \"app\"\n\n\tQ?"};
}

// Each service has its own host, so a request built with the wrong address shows in its URL.
const ModelServiceAddresses kAddresses = {"https://a.test", "https://o.test", "https://g.test",
                                          "https://i.test"};

TEST(ModelRequest, Claude) {
  const HttpRequest request = build_model_request(golden_call(Provider::kClaude), kAddresses);
  EXPECT_EQ(request.url, "https://a.test/v1/messages");
  EXPECT_THAT(pairs(request.headers),
              ElementsAre(Pair("x-api-key", "KEY"), Pair("anthropic-version", "2023-06-01"),
                          Pair("content-type", "application/json")));
  EXPECT_EQ(
      request.body,
      R"({"max_tokens":4096,"messages":[{"content":[{"source":{"data":"iVBORw0KGgo=","media_type":"image/png","type":"base64"},"type":"image"},{"text":"User \"app\"\n\n\tQ?","type":"text"}],"role":"user"}],"model":"claude-opus-4-8","stream":true,"system":"Sys é"})");
}

TEST(ModelRequest, OpenAiAndAiandDifferOnlyInAddressKeyAndModel) {
  // One expected body serves both services with only the model name put in, so any other
  // difference between them fails the test.
  for (const auto& [provider, url, model] :
       {std::tuple{Provider::kOpenAi, "https://o.test/v1/chat/completions", "gpt-4o"},
        std::tuple{Provider::kAiand, "https://i.test/v1/chat/completions",
                   "google/gemma-4-31b-it"}}) {
    const HttpRequest request = build_model_request(golden_call(provider), kAddresses);
    EXPECT_EQ(request.url, url);
    EXPECT_THAT(pairs(request.headers), ElementsAre(Pair("Authorization", "Bearer KEY"),
                                                    Pair("content-type", "application/json")));
    EXPECT_EQ(
        request.body,
        std::string(
            R"({"max_tokens":4096,"messages":[{"content":"Sys é","role":"system"},{"content":[{"image_url":{"url":"data:image/png;base64,iVBORw0KGgo="},"type":"image_url"},{"text":"User \"app\"\n\n\tQ?","type":"text"}],"role":"user"}],"model":")") +
            model + R"(","stream":true})");
  }
}

TEST(ModelRequest, GeminiCarriesTheKeyEncodedInTheQuery) {
  // The blank, &, =, / and the line feed of the key become %20, %26, %3D, %2F and %0A. No header
  // carries the key.
  const HttpRequest request =
      build_model_request(golden_call(Provider::kGemini, "k y&=/\n"), kAddresses);
  EXPECT_EQ(request.url,
            "https://g.test/v1beta/models/gemini-2.0-flash:generateContent?key=k%20y%26%3D%2F%0A");
  EXPECT_THAT(pairs(request.headers), ElementsAre(Pair("content-type", "application/json")));
  // There is no separate system field in this request: the system prompt is put before the user
  // message, with a blank line between them, as one text.
  EXPECT_EQ(
      request.body,
      R"({"contents":[{"parts":[{"inline_data":{"data":"iVBORw0KGgo=","mime_type":"image/png"}},{"text":"Sys é\n\nUser \"app\"\n\n\tQ?"}]}],"generationConfig":{"maxOutputTokens":4096}})");
}

// The services, all played by one fake server.
class ModelServiceCall : public ::testing::Test {
 protected:
  struct Outcome {
    std::expected<void, std::string> result;
    std::vector<std::string> log;
  };

  // Makes one call and returns its result with the log lines it wrote. Events go to the fixture's
  // sink, so a test with several calls has to clear it or expect the sum.
  Outcome ask(const ModelCall& call) {
    StderrCapture capture;
    auto result = services_.ask(call, sink_);
    return {std::move(result), log_lines(capture.finish())};
  }

  // Prefers the same service that it calls, so both names in the provider log line agree.
  static ModelCall call(Provider provider, std::string_view key = "sk-secret-123") {
    return {.provider = provider,
            .preferred_model = provider_id(provider),
            .key = key,
            .base64_image = kImage,
            .system_prompt = "system",
            .user_message = "user"};
  }

  // Past curl's threshold for "Expect: 100-continue".
  static inline const std::string kImage = std::string(1100 * 1024, 'A');

  FakeHttpServer server_;
  // Reads the address of server_, which therefore has to be declared before it.
  ModelServices services_{
      {server_.base_url(), server_.base_url(), server_.base_url(), server_.base_url()}};
  RecordingSink sink_;
};

// Makes one complete event, including the blank line that ends it. The text goes into the JSON as
// it is, so it must not hold quotes, backslashes or line feeds.
std::string anthropic_delta(std::string_view text) {
  return R"(event: content_block_delta
data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         std::string(text) + "\"}}\n\n";
}

TEST_F(ModelServiceCall, AnthropicStreamArrivesPieceByPiece) {
  const std::string body = "event: ping\ndata: {\"type\": \"ping\"}\n\n" +
                           anthropic_delta("Gr\xC3\xBC\xC3\x9F ") +
                           anthropic_delta("dich \xE2\x9C\x93") +
                           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":"
                           "{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
                           "\"usage\":{\"output_tokens\":7}}\n\n"
                           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // The body is cut at three awkward places: inside the JSON of the first delta, between the two
  // bytes of ü, and before the last byte of the check mark. No piece may reach the sink with half
  // a character.
  const size_t first = body.find("content_block_delta");
  const size_t u_umlaut = body.find("\xC3\xBC");
  const size_t check_mark = body.find("\xE2\x9C\x93");
  server_.add_reply(ScriptedReply::chunked(200, body, {first + 40, u_umlaut + 1, check_mark + 2}));

  const auto [result, log] = ask(call(Provider::kClaude));

  ASSERT_TRUE(result.has_value()) << result.error();
  // Each delta event arrives as one piece despite the cuts, and done repeats the whole text.
  EXPECT_THAT(sink_.events, ElementsAre(delta("Gr\xC3\xBC\xC3\x9F "), delta("dich \xE2\x9C\x93"),
                                        done("Gr\xC3\xBC\xC3\x9F dich \xE2\x9C\x93")));
  // The figures can be worked out by hand. The image has 1100 * 1024 base64 characters, and three
  // quarters of that are 844800 bytes, or 825KB. The 15 chars are UTF-8 bytes: 7 in the first
  // piece and 8 in the second, though they show only 11 characters.
  EXPECT_THAT(log, ElementsAre("[API] provider=claude (preferred=claude) image\xE2\x89\x88"
                               "825KB",
                               "[API] response status: 200 OK ({}ms to first byte)",
                               "[API] stop_reason=end_turn output_tokens=7",
                               "[API] stream complete: 2 deltas, 15 chars, total {}ms"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/messages");
  // The list is complete and in order, so an additional header, such as one that the HTTP library
  // adds by itself, fails the test. Host and length vary and are not compared.
  EXPECT_THAT(
      requests[0].headers,
      ElementsAre(Pair("Host", _), Pair("User-Agent", "Quorvane/1.0.0"),
                  Pair("x-api-key", "sk-secret-123"), Pair("anthropic-version", "2023-06-01"),
                  Pair("content-type", "application/json"), Pair("Content-Length", _)));
  EXPECT_FALSE(requests[0].header("Expect"));
  // The large image arrives complete: the body received equals the one built from the same call.
  EXPECT_EQ(requests[0].body,
            build_model_request(call(Provider::kClaude), services_.addresses()).body);
}

TEST_F(ModelServiceCall, ChatCompletionStreamsOfOpenAiAndAiand) {
  // The first event has an empty content, the fourth has none, and the fifth has no choices at
  // all. None of these may end the answer or count as a fault.
  const std::string body =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"A\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"B\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"completion_tokens\":2}}\n\n"
      "data: [DONE]\n\n";
  for (const Provider provider : {Provider::kOpenAi, Provider::kAiand}) {
    SCOPED_TRACE(provider_id(provider));
    // The sink is shared by both rounds and would otherwise still hold the first service's answer.
    sink_.events.clear();
    server_.add_reply(ScriptedReply::chunked(200, body, {30, 100}));
    const auto [result, log] = ask(call(provider));
    ASSERT_TRUE(result.has_value()) << result.error();
    // Neighbouring deltas are joined before the comparison, so the test fixes the text but not how
    // it was divided.
    EXPECT_THAT(joined(sink_.events), ElementsAre(delta("AB"), done("AB")));
    std::vector<std::string> expected_log = {
        fmt::format("[API] provider={} (preferred={}) image\xE2\x89\x88"
                    "825KB",
                    provider_id(provider), provider_id(provider))};
    // Only this service logs its model on a line of its own, between the provider line and the
    // status.
    if (provider == Provider::kAiand) {
      expected_log.push_back("[API] aiand model=google/gemma-4-31b-it");
    }
    expected_log.push_back("[API] response status: 200 OK ({}ms to first byte)");
    // The empty first content counts as a delta, so there are 3 deltas but only 2 chars.
    expected_log.push_back("[API] stream complete: 3 deltas, 2 chars, total {}ms");
    EXPECT_EQ(log, expected_log);
    // The server keeps the requests of both rounds, and the last one belongs to this call.
    const auto request = server_.requests().back();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-secret-123");
    EXPECT_EQ(request.header("User-Agent"), "Quorvane/1.0.0");
    EXPECT_FALSE(request.header("Expect"));
  }
}

TEST_F(ModelServiceCall, ARefusalStatusEndsWithItsBody) {
  const std::string body =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  server_.add_reply(ScriptedReply::whole(401, body));
  const auto [result, log] = ask(call(Provider::kClaude));
  // The body is passed on word for word behind the status, and the result and the sink's event
  // carry the same text. The log has the body on a line of its own.
  const std::string text = "API error (401 Unauthorized): " + body;
  EXPECT_EQ(result, std::unexpected(text));
  EXPECT_THAT(sink_.events, ElementsAre(error(text)));
  EXPECT_THAT(log, ElementsAre(_, "[API] response status: 401 Unauthorized ({}ms to first byte)",
                               "[API] error body: " + body));
}

TEST_F(ModelServiceCall, AResetMidBodyKeepsTheEarlierPieces) {
  // Both deltas are sent before the connection is reset, so they must survive the failure.
  server_.add_reply(
      ScriptedReply::chunked(200, anthropic_delta("Hel") + anthropic_delta("lo"), {}).then_reset());
  const auto [result, log] = ask(call(Provider::kClaude));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Stream error: "));
  // There is no error event after the text: a broken connection is reported through the result,
  // unlike a refusal status.
  EXPECT_THAT(joined(sink_.events), ElementsAre(delta("Hello")));
  // The first 14 characters are the prefix "Stream error: ", which the log line replaces with its
  // own.
  EXPECT_EQ(log.back(), "[API] stream chunk error: " + result.error().substr(14));
}

TEST_F(ModelServiceCall, AnErrorEventMidStreamEndsTheAnalysis) {
  // The status was already 200 when the error comes, so it can only be found in the stream. The
  // delta after it must not be forwarded, and the text before it is kept.
  server_.add_reply(ScriptedReply::chunked(
      200,
      anthropic_delta("Part") +
          "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
          "\"message\":\"Overloaded\"}}\n\n" +
          anthropic_delta("never"),
      {10}));
  const auto [result, log] = ask(call(Provider::kClaude));
  EXPECT_EQ(result, std::unexpected("API error (overloaded_error): Overloaded"));
  EXPECT_THAT(sink_.events,
              ElementsAre(delta("Part"), error("API error (overloaded_error): Overloaded")));
}

TEST(ModelServiceSend, ARefusedPortFailsWithoutTheKeyAnywhere) {
  RefusingPort port;
  const ModelServices services(
      {port.base_url(), port.base_url(), port.base_url(), port.base_url()});
  for (const Provider provider :
       {Provider::kClaude, Provider::kOpenAi, Provider::kGemini, Provider::kAiand}) {
    SCOPED_TRACE(provider_id(provider));
    RecordingSink sink;
    StderrCapture capture;
    const auto result = services.ask({.provider = provider,
                                      .preferred_model = "claude",
                                      .key = "sk-secret-123",
                                      .base64_image = "AAAA",
                                      .system_prompt = "s",
                                      .user_message = "u"},
                                     sink);
    const std::string log = capture.finish();
    ASSERT_FALSE(result.has_value());
    // The connection fails before there is a status, so the error has the form shared by all four
    // services.
    EXPECT_THAT(result.error(), StartsWith("Request failed: "));
    // The log repeats the cause without the 16 characters of "Request failed: ", behind the name
    // of the service.
    EXPECT_THAT(log, HasSubstr(fmt::format("[API] {} request failed: {}\n", provider_id(provider),
                                           result.error().substr(16))));
    // As with a broken stream, the sink hears nothing and the caller has to act on the result.
    EXPECT_THAT(sink.events, IsEmpty());
    // The second string stands for the Gemini URL, which carries the key in its query: the address
    // must not show up in the error or the log either.
    for (const std::string_view secret : {"sk-secret-123", "key="}) {
      EXPECT_THAT(result.error(), Not(HasSubstr(secret)));
      EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(ModelServiceCall, AKeyWithALineFeedIsNeverSentInAHeader) {
  // Gemini is left out because it sends the key percent-encoded in the URL. The other three put it
  // in a header, where a line feed would start a new header line.
  for (const Provider provider : {Provider::kClaude, Provider::kOpenAi, Provider::kAiand}) {
    SCOPED_TRACE(provider_id(provider));
    const auto [result, log] = ask(call(provider, "sk-secret\nX-Injected: 1"));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Request failed: "));
    // The refusal must not quote the key it refuses.
    EXPECT_THAT(result.error(), Not(HasSubstr("secret")));
    EXPECT_THAT(log.back(),
                StartsWith(fmt::format("[API] {} request failed: ", provider_id(provider))));
  }
  EXPECT_THAT(sink_.events, IsEmpty());
  // No connection was opened in any of the three rounds, so the key was refused before anything
  // could be sent.
  EXPECT_EQ(server_.connection_count(), 0);
}

TEST(ModelServiceSend, ImageSizeFigureRoundsDown) {
  RefusingPort port;
  const ModelServices services(
      {port.base_url(), port.base_url(), port.base_url(), port.base_url()});
  // Three quarters of the length are the bytes: 1365 characters give 1023.75, which is still 0KB,
  // and 1366 give 1024.5, which is 1KB.
  for (const auto& [length, figure] : {std::pair{1365, "0"}, std::pair{1366, "1"}}) {
    const std::string image(static_cast<size_t>(length), 'A');
    RecordingSink sink;
    StderrCapture capture;
    (void)services.ask({.provider = Provider::kOpenAi,
                        .preferred_model = "gemini",
                        .key = "k",
                        .base64_image = image},
                       sink);
    // Only the first log line matters here; the call itself fails at the refused port, after that
    // line was written.
    EXPECT_EQ(
        log_lines(capture.finish()).front(),
        fmt::format("[API] provider=openai (preferred=gemini) image\xE2\x89\x88{}KB", figure));
  }
}

}  // namespace
}  // namespace qv
