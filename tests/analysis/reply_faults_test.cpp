// Services that misbehave: each of the four model services and the hosted one,
// played by a fake server that sends what a broken or hostile service would.
// Every case must end, with its own error text, and never pass a cut answer off
// as a whole one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/service_replies.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::answer_end;
using test::answer_start;
using test::ask_service;
using test::delta;
using test::done;
using test::end_mark;
using test::error;
using test::FakeHttpServer;
using test::kServices;
using test::log_lines;
using test::name;
using test::piece;
using test::RecordingSink;
using test::ScriptedReply;
using test::Service;
using test::SinkEvent;
using test::StderrCapture;
using test::streams;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kKey = "sk-fault/key+31d9";  // changed by percent-encoding
constexpr std::string_view kToken = "id-token-fault-77ab";
// Short enough for a test, long against a loopback connection.
constexpr auto kIdle = 300ms;
const std::string kTimeOut = "time-out: no data received for 300 ms";
const std::string kCut = "Stream error: the answer ended before it was complete";

struct Outcome {
  std::expected<void, std::string> result;
  std::vector<SinkEvent> events;
  std::vector<std::string> log;
};

Outcome run(Service service, const FakeHttpServer& server, const ReplyBounds& bounds = {}) {
  RecordingSink sink;
  StderrCapture capture;
  auto result =
      ask_service(service, server.base_url(),
                  {.key = std::string(kKey), .id_token = std::string(kToken)}, kIdle, sink, bounds);
  return {std::move(result), std::move(sink.events), log_lines(capture.finish())};
}

// What one fault must end with.
struct Expected {
  std::string text;
  bool text_is_prefix = false;
  // Messages before the end (the pieces the page keeps).
  std::vector<SinkEvent> pieces{};
  // Only the number of delta messages, for answers too large to compare.
  std::optional<size_t> piece_count{};
  // An error message with the text ends the messages.
  bool message = false;
  // The last log line of a model service (the hosted service logs only its address).
  std::optional<std::string> log{};
  // We dropped the connection before the service had sent all it meant to. The
  // fault replies run far past the caps, so what remains never fits in the
  // loopback socket buffers.
  bool dropped = false;
};

struct Fault {
  std::string id;  // for the test's name
  std::string name;
  // None when the fault does not apply to the service.
  std::function<std::optional<ScriptedReply>(Service)> reply;
  std::function<Expected(Service)> expected;
  // Shorter than the program's, where its own would take minutes.
  ReplyBounds bounds{};
};

std::string service_error_text(Service service, std::string_view status, std::string_view body) {
  return fmt::format("{}API error ({}): {}", service == Service::kGemini ? "Gemini " : "", status,
                     body);
}

std::optional<std::string> stream_error_log(Service service, std::string_view description) {
  if (service == Service::kHosted) return std::nullopt;
  if (service == Service::kGemini) return std::nullopt;
  return fmt::format("[API] stream chunk error: {}", description);
}

// What a test reads in all before an endless stream is given up.
constexpr ReplyBounds kShortRead{.read_limit = 4 * 1024 * 1024};
// How long a test's answer may take in all.
constexpr ReplyBounds kShortDeadline{.deadline = std::chrono::seconds(1)};

// `unit` over and over, far past any bound; a stream's fault only.
std::optional<ScriptedReply> endless(Service service, const std::string& unit) {
  if (!streams(service)) return std::nullopt;
  return ScriptedReply::long_chunked(200, "", unit, 1'000'000'000 / unit.size());
}

// Ended by the bound on all that is read, with nothing of an answer.
Expected ended_by_read_bound(Service service) {
  return Expected{.text = "Stream error: the service sent more than 4 MiB",
                  .log = stream_error_log(service, "the service sent more than 4 MiB"),
                  .dropped = true};
}

// Ended by the bound on one event, or on Gemini's whole reply.
Expected ended_by_event_bound(Service service) {
  if (!streams(service)) {
    return Expected{.text = "Failed to parse Gemini response: the reply is larger than 8 MiB",
                    .dropped = true};
  }
  return Expected{.text = "Stream error: an event is larger than 8 MiB",
                  .log = stream_error_log(service, "an event is larger than 8 MiB"),
                  .dropped = true};
}

// `body` in writes cut at `cuts`, `pause` apart: chunked when the service
// streams, else one reply whose body is split the same way.
ScriptedReply written_at(Service service, const std::string& body, const std::vector<size_t>& cuts,
                         std::chrono::milliseconds pause) {
  ScriptedReply reply;
  if (streams(service)) {
    reply = ScriptedReply::chunked(200, body, cuts);
  } else {
    reply = ScriptedReply::whole(200, body);
    const size_t head = reply.bytes.size() - body.size();
    for (const size_t cut : cuts) reply.splits.push_back(head + cut);
  }
  reply.pause = pause;
  return reply;
}

// Two bytes every 50 ms for 10 s: never silent for as long as the idle time-out.
ScriptedReply drip(Service service) {
  const std::string before = streams(service) ? piece(service, "Hel") : "";
  std::string body = before;
  for (int i = 0; i < 200; ++i) body += streams(service) ? ":\n" : "  ";
  body += streams(service) ? end_mark(service) : piece(service, "Hel");
  std::vector<size_t> cuts;
  for (size_t at = before.size() + 2; at < body.size(); at += 2) cuts.push_back(at);
  return written_at(service, body, cuts, 50ms);
}

const std::vector<Fault>& faults() {
  static const std::string kHtmlLine = "<p>Internal error</p>\n";
  static const std::vector<Fault> table = {
      {"HugeErrorBody", "a huge error body (50 MB of HTML)",
       [](Service) {
         return ScriptedReply::long_chunked(500, "", kHtmlLine, 50'000'000 / kHtmlLine.size(),
                                            {{"content-type", "text/html"}});
       },
       [](Service service) {
         // The first 1,000 characters, on one line.
         std::string shown;
         for (size_t i = 0; i < 1000; ++i) {
           const char c = kHtmlLine[i % kHtmlLine.size()];
           shown += c == '\n' ? std::string("\\n") : std::string(1, c);
         }
         shown += "\u2026";
         Expected e{.text = service_error_text(service, "500 Internal Server Error", shown),
                    .message = true,
                    .dropped = true};
         if (service == Service::kGemini) e.log = "[API] gemini error: " + shown;
         if (service != Service::kGemini && service != Service::kHosted) {
           e.log = "[API] error body: " + shown;
         }
         return e;
       }},
      {"EndlessEvent", "an event that never ends (80 MiB without a blank line)",
       [](Service service) {
         return ScriptedReply::long_chunked(
             200, service == Service::kGemini ? "{\"candidates\":" : "data: ",
             std::string(64 * 1024, 'a'), 1280);
       },
       ended_by_event_bound},
      {"HugePiece", "one huge piece (150 MiB)",
       [](Service service) {
         ScriptedReply reply = ScriptedReply::long_chunked(200, answer_start(service),
                                                           std::string(64 * 1024, 'a'), 2400);
         reply.tail =
             fmt::format("{:x}\r\n{}\r\n", answer_end(service).size(), answer_end(service)) +
             reply.tail;
         return reply;
       },
       ended_by_event_bound},
      {"AnswerPastItsBound", "an answer that goes on past its bound in pieces of 64 KiB (150 MiB)",
       [](Service service) -> std::optional<ScriptedReply> {
         if (!streams(service)) return std::nullopt;  // one piece: as above
         return ScriptedReply::long_chunked(200, "", piece(service, std::string(64 * 1024, 'a')),
                                            2400);
       },
       [](Service) {
         return Expected{.text = std::string(kAnswerTooLong),
                         .piece_count = 16,
                         .message = true,
                         .dropped = true};
       }},
      {"EndlessEmptyDeltas", "endless pieces of no text",
       [](Service service) { return endless(service, piece(service, "")); }, ended_by_read_bound,
       kShortRead},
      {"EndlessPings", "endless ping events",
       [](Service service) {
         return endless(service, "event: ping\ndata: {\"type\":\"ping\"}\n\n");
       },
       ended_by_read_bound, kShortRead},
      {"EndlessComments", "endless comment lines",
       [](Service service) { return endless(service, ": keep-alive\n\n"); }, ended_by_read_bound,
       kShortRead},
      {"Drip", "a drip of two bytes every 50 ms",
       [](Service service) -> std::optional<ScriptedReply> { return drip(service); },
       [](Service service) {
         const std::string overdue = "time-out: the reply took longer than 1 s";
         if (!streams(service))
           return Expected{.text = "Failed to parse Gemini response: " + overdue, .dropped = true};
         return Expected{.text = "Stream error: " + overdue,
                         .pieces = {delta("Hel")},
                         .log = stream_error_log(service, overdue),
                         .dropped = true};
       },
       kShortDeadline},
      {"TensOfMiBOfZeros", "40 MiB of [0,0,…] in a member no one reads",
       [](Service service) -> std::optional<ScriptedReply> {
         return test::non_text_bomb(service, 40 << 20);
       },
       ended_by_event_bound},
      {"SilenceBeforeHead", "silence before the reply's head",
       [](Service) { return ScriptedReply::silent(); },
       [](Service service) {
         Expected e{.text = "Request failed: " + kTimeOut, .message = service == Service::kHosted};
         if (service != Service::kHosted) {
           e.log = fmt::format("[API] {} request failed: {}", name(service), kTimeOut);
         }
         return e;
       }},
      {"SilenceMidStream", "silence in the middle of the stream",
       [](Service service) {
         if (!streams(service)) {
           return ScriptedReply::raw("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n" +
                                     answer_start(service))
               .then_stall();
         }
         return ScriptedReply::chunked(200, piece(service, "Hel")).then_stall();
       },
       [](Service service) {
         if (!streams(service))
           return Expected{.text = "Failed to parse Gemini response: " + kTimeOut};
         return Expected{.text = "Stream error: " + kTimeOut,
                         .pieces = {delta("Hel")},
                         .log = stream_error_log(service, kTimeOut)};
       }},
      {"CleanCloseBeforeTheEnd", "a clean close before the end of the answer",
       [](Service service) {
         if (!streams(service)) return ScriptedReply::whole(200, answer_start(service) + "Hel");
         return ScriptedReply::chunked(200, piece(service, "Hel"));
       },
       [](Service service) {
         if (!streams(service)) {
           return Expected{
               .text = "Failed to parse Gemini response: error decoding response body: ",
               .text_is_prefix = true};
         }
         return Expected{
             .text = kCut,
             .pieces = {delta("Hel")},
             .log = stream_error_log(service, "the answer ended before it was complete")};
       }},
      {"ResetMidStream", "a reset in the middle of the stream",
       [](Service service) {
         if (!streams(service)) {
           return ScriptedReply::raw("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n" +
                                     answer_start(service))
               .then_reset();
         }
         return ScriptedReply::chunked(200, piece(service, "Hel")).then_reset();
       },
       [](Service service) {
         if (!streams(service)) {
           return Expected{.text = "Failed to parse Gemini response: ", .text_is_prefix = true};
         }
         return Expected{
             .text = "Stream error: ", .text_is_prefix = true, .pieces = {delta("Hel")}};
       }},
  };
  return table;
}

class ReplyFault : public ::testing::TestWithParam<size_t> {};

// Each fault against every service: it ends, with its own error, and never as
// a whole answer.
TEST_P(ReplyFault, EndsWithItsErrorAndNoCutAnswerPassesAsWhole) {
  const Fault& fault = faults()[GetParam()];
  for (const Service service : kServices) {
    SCOPED_TRACE(fmt::format("{} from {}", fault.name, name(service)));
    auto reply = fault.reply(service);
    if (!reply) continue;
    FakeHttpServer server;
    server.add_reply(std::move(*reply));
    const Outcome outcome = run(service, server, fault.bounds);
    const Expected expected = fault.expected(service);

    ASSERT_FALSE(outcome.result.has_value());
    const std::string& text = outcome.result.error();
    if (expected.text_is_prefix) {
      EXPECT_THAT(text, StartsWith(expected.text));
    } else {
      EXPECT_EQ(text, expected.text);
    }
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";

    std::vector<SinkEvent> messages = outcome.events;
    if (expected.message) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), error(text));
      messages.pop_back();
    }
    if (expected.piece_count) {
      EXPECT_EQ(messages.size(), *expected.piece_count);
      for (const auto& m : messages) EXPECT_EQ(m.kind, "delta");
    } else {
      EXPECT_THAT(messages, ElementsAreArray(expected.pieces));
    }

    if (expected.log) {
      ASSERT_FALSE(outcome.log.empty());
      EXPECT_EQ(outcome.log.back(), *expected.log);
    }
    if (service == Service::kHosted) {
      EXPECT_EQ(outcome.log.size(), 1u) << "the hosted service logs only its address";
    }
    for (const auto& line : outcome.log) {
      EXPECT_LE(line.size(), 2000u);
      EXPECT_THAT(line, Not(HasSubstr(kKey)));
      EXPECT_THAT(line, Not(HasSubstr(kToken)));
    }
    EXPECT_THAT(text, Not(HasSubstr(kKey)));

    const auto sent = server.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    if (expected.dropped) {
      EXPECT_FALSE(sent[0].whole) << "the connection was dropped after " << sent[0].bytes;
    }
  }
}

TEST(ReplyFaults, AnErrorBodyThatRepeatsTheKeyOrTokenShowsItNowhere) {
  for (const Service service : kServices) {
    SCOPED_TRACE(name(service));
    const std::string secret(service == Service::kHosted ? kToken : kKey);
    // Gemini's key travels percent-encoded in the address, and may come back so.
    const bool gemini = service == Service::kGemini;
    const std::string body = "invalid credential " + secret +
                             (gemini ? " in /v1beta/x?key=" + percent_encode(secret) : "");
    FakeHttpServer server;
    server.add_reply(ScriptedReply::whole(400, body));
    const Outcome outcome = run(service, server);
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error(),
              service_error_text(service, "400 Bad Request",
                                 gemini ? "invalid credential *** in /v1beta/x?key=***"
                                        : "invalid credential ***"));
    for (const auto& line : outcome.log) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
      EXPECT_THAT(line, Not(HasSubstr(percent_encode(secret))));
    }
  }
}

// The body in ten writes `pause` apart.
ScriptedReply trickled(Service service, const std::string& body, std::chrono::milliseconds pause) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < 10; ++i) cuts.push_back(body.size() * i / 10);
  return written_at(service, body, cuts, pause);
}

INSTANTIATE_TEST_SUITE_P(EveryService, ReplyFault, ::testing::Range<size_t>(0, faults().size()),
                         [](const auto& info) { return faults()[info.param].id; });

// A member that no answer reads, however large within the event's bound, is
// read past without being built: the answer around it comes through whole.
TEST(ReplyFaults, ALargeMemberNoOneReadsIsReadPast) {
  for (const Service service : kServices) {
    SCOPED_TRACE(name(service));
    FakeHttpServer server;
    server.add_reply(test::non_text_bomb(service, 3 << 20));
    const Outcome outcome = run(service, server);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_THAT(test::joined(outcome.events), ElementsAre(delta("ok"), done("ok")));
  }
}

// Pieces of one character each: the page gets all of the text, in order and
// before the end, in far fewer messages than there were pieces.
TEST(ReplyFaults, ManyTinyPiecesReachThePageWholeInFewMessages) {
  constexpr size_t kPieces = 100'000;
  for (const Service service : kServices) {
    if (!streams(service)) continue;
    SCOPED_TRACE(name(service));
    std::string body;
    const std::string one = piece(service, "a");
    for (size_t i = 0; i < kPieces; ++i) body += one;
    FakeHttpServer server;
    server.add_reply(ScriptedReply::chunked(200, body + end_mark(service)));
    const Outcome outcome = run(service, server);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    const std::string text(kPieces, 'a');
    EXPECT_THAT(test::joined(outcome.events), ElementsAre(delta(text), done(text)));
    // One message per read of the connection at most.
    EXPECT_LT(outcome.events.size(), kPieces / 100);
  }
}

// The program's own bounds, and their errors, are those the docs name.
TEST(ReplyFaults, TheProgramsBoundsAreTheDocumentedOnes) {
  const ReplyBounds bounds;
  EXPECT_EQ(bounds.event_limit, 8u * 1024 * 1024);
  EXPECT_EQ(bounds.read_limit, 256u * 1024 * 1024);
  EXPECT_EQ(bounds.deadline, std::chrono::minutes(10));
  const std::string docs =
      test::read_text(std::filesystem::path(QV_WIRE_FIXTURES) / "../../../docs/commands.md");
  for (const std::string& text :
       {"Stream error: " + event_too_large(bounds.event_limit),
        "Failed to parse Gemini response: the reply is larger than " +
            byte_size_text(bounds.event_limit),
        "Stream error: " + read_too_much(bounds.read_limit),
        "Stream error: " + deadline_description(bounds.deadline), std::string(kAnswerTooLong)}) {
    EXPECT_THAT(docs, HasSubstr(text));
  }
}

TEST(ReplyFaults, ASlowButLivingAnswerIsNeverCut) {
  for (const Service service : kServices) {
    SCOPED_TRACE(name(service));
    const std::string body = streams(service) ? piece(service, "Slow ") + piece(service, "but ") +
                                                    piece(service, "whole.") + end_mark(service)
                                              : piece(service, "Slow but whole.");
    FakeHttpServer server;
    // Over three times the silence allowed in all, never silent for as long.
    server.add_reply(trickled(service, body, 100ms));

    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run(service, server);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * kIdle);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), done("Slow but whole."));
  }
}

}  // namespace
}  // namespace qv
