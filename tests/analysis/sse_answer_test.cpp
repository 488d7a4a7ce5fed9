#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "commands/analysis/sse.h"
#include "support/stderr_capture.h"

namespace qv {
namespace {

using test::delta;
using test::done;
using test::error;
using test::log_lines;
using test::RecordingSink;
using test::SinkEvent;
using test::StderrCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One stream read without a network: a head, the chunks, then the end of the
// transfer (or its failure).
struct StreamRun {
  std::vector<SinkEvent> events;
  std::expected<void, std::string> result;
  std::vector<std::string> log;
  size_t chunks_taken = 0;
};

StreamRun read_stream(int status, const std::vector<std::string>& chunks,
                      std::optional<std::string> failure = std::nullopt) {
  RecordingSink sink;
  StreamRun run;
  StderrCapture capture;
  const Instant start = std::chrono::steady_clock::now();
  SseAnswerReader reader(sink, start);
  reader.on_head({.status = status, .received_at = start});
  for (const auto& chunk : chunks) {
    ++run.chunks_taken;
    if (!reader.on_body(chunk)) break;
  }
  run.result = reader.finish(failure);
  run.log = log_lines(capture.finish());
  run.events = sink.events;
  return run;
}

std::vector<std::string> cut(const std::string& body, std::vector<size_t> offsets) {
  std::vector<std::string> chunks;
  offsets.push_back(body.size());
  size_t from = 0;
  for (const size_t to : offsets) {
    chunks.push_back(body.substr(from, to - from));
    from = to;
  }
  return chunks;
}

TEST(SseAnswer, WireStreamsGiveTheirAnswer) {
  int cases = 0;
  for (const auto& path : test::wire_fixtures("sse")) {
    const auto fixture = test::read_fixture(path);
    if (!fixture.contains("expected") || !fixture["expected"].contains("answer")) continue;
    SCOPED_TRACE(path.filename().string());
    ++cases;
    const auto& answer = fixture["expected"]["answer"];
    const std::string body = fixture["input_text"].get<std::string>();
    std::vector<SinkEvent> expected;
    for (const auto& d : answer["deltas"]) expected.push_back(delta(d.get<std::string>()));
    std::vector<std::string> expected_log = {"[API] response status: 200 OK ({}ms to first byte)"};
    if (answer.contains("error")) {
      expected.push_back(error(answer["error"].get<std::string>()));
    } else {
      expected.push_back(done(answer["full_text"].get<std::string>()));
      for (const auto& line : answer["log_lines_after_status"]) {
        expected_log.push_back(line.get<std::string>());
      }
    }
    const auto recorded = fixture["chunk_split_offsets"].get<std::vector<size_t>>();
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
    for (const auto& offsets : {std::vector<size_t>{}, recorded, every_byte}) {
      const StreamRun run = read_stream(200, cut(body, offsets));
      EXPECT_THAT(run.events, ElementsAreArray(expected));
      EXPECT_THAT(run.log, ElementsAreArray(expected_log));
      if (answer.contains("error")) {
        EXPECT_EQ(run.result, std::unexpected(answer["error"].get<std::string>()));
      } else {
        EXPECT_TRUE(run.result.has_value());
      }
    }
  }
  EXPECT_GE(cases, 7);
}

TEST(SseAnswer, EventsThatCarryNoPieceArePassedOver) {
  const StreamRun run = read_stream(
      200, {"data: \n\n"
            "data:  [DONE]  \n\n"
            "data: {not json\n\n"
            "data: [1,2]\n\n"
            "data: {\"type\":\"ping\"}\n\n"
            "data: {\"type\":\"content_block_delta\",\"delta\":{\"partial_json\":\"{}\"}}\n\n"
            "data: {\"type\":\"message_start\",\"message\":{\"model\":7}}\n\n"
            "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"x\"},"
            "\"usage\":{\"output_tokens\":-1}}\n\n"
            "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"x\"},"
            "\"usage\":{\"output_tokens\":2.5}}\n\n"
            "data: {\"type\":7,\"choices\":[{\"delta\":{\"content\":\"kept\"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n"
            "data: {\"choices\":{\"0\":{\"delta\":{\"content\":\"no\"}}}}\n\n"
            "data: " +
            std::string(129, '[') + std::string(129, ']') +
            "\n\n"
            "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"tail\"}}"});
  EXPECT_THAT(run.events, ElementsAre(delta("kept"), done("kept")));
  EXPECT_THAT(run.log, ElementsAre("[API] response status: 200 OK ({}ms to first byte)",
                                   "[API] stream complete: 1 deltas, 4 chars, total {}ms"));
}

TEST(SseAnswer, ABodyWithoutEventsEndsWithAnEmptyAnswer) {
  const StreamRun run =
      read_stream(200, {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"});
  EXPECT_THAT(run.events, ElementsAre(done("")));
  EXPECT_EQ(run.log.back(), "[API] stream complete: 0 deltas, 0 chars, total {}ms");
}

TEST(SseAnswer, AStatusOutside2xxEndsWithItsBody) {
  const StreamRun run = read_stream(529, {"{\"error\":", "\"busy\xFF\"}"});
  const std::string text = "API error (529): {\"error\":\"busy\xEF\xBF\xBD\"}";
  EXPECT_THAT(run.events, ElementsAre(error(text)));
  EXPECT_EQ(run.result, std::unexpected(text));
  EXPECT_THAT(run.log, ElementsAre("[API] response status: 529 ({}ms to first byte)",
                                   "[API] error body: {\"error\":\"busy\xEF\xBF\xBD\"}"));

  // A body that cannot be read stands as the empty text.
  const StreamRun broken =
      read_stream(500, {"partial"}, "Failure when receiving data from the peer");
  EXPECT_THAT(broken.events, ElementsAre(error("API error (500 Internal Server Error): ")));
  EXPECT_EQ(broken.log.back(), "[API] error body: ");
}

TEST(SseAnswer, ABrokenStreamKeepsThePiecesAndSendsNoMessage) {
  const StreamRun run =
      read_stream(200,
                  {"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel\"}}"
                   "\n\ndata: {\"type\":\"content_block_delta\""},
                  "Failure when receiving data from the peer");
  EXPECT_THAT(run.events, ElementsAre(delta("Hel")));
  EXPECT_EQ(run.result, std::unexpected("Stream error: Failure when receiving data from the peer"));
  EXPECT_EQ(run.log.back(), "[API] stream chunk error: Failure when receiving data from the peer");
}

TEST(SseAnswer, AnErrorEventEndsTheAnswerWithoutDone) {
  const std::string delta_event =
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\"}}\n\n";
  const StreamRun run = read_stream(
      200, {delta_event,
            "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
            "\"message\":\"Overloaded\"}}\n\n" +
                delta_event,
            delta_event});
  EXPECT_THAT(run.events,
              ElementsAre(delta("Hi"), error("API error (overloaded_error): Overloaded")));
  EXPECT_EQ(run.result, std::unexpected("API error (overloaded_error): Overloaded"));
  EXPECT_EQ(run.chunks_taken, 2u) << "reading goes on after the error event";
  EXPECT_THAT(run.log, ElementsAre("[API] response status: 200 OK ({}ms to first byte)"));

  const StreamRun bare = read_stream(200, {"data: {\"type\":\"error\"}\n\n"});
  EXPECT_THAT(bare.events, ElementsAre(error("API error (unknown_error): Unknown error")));
}

TEST(SseAnswer, AnEmptyPieceIsStillAPiece) {
  const StreamRun run =
      read_stream(200, {"data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n"});
  EXPECT_THAT(run.events, ElementsAre(delta(""), done("")));
  EXPECT_EQ(run.log.back(), "[API] stream complete: 1 deltas, 0 chars, total {}ms");
}

}  // namespace
}  // namespace qv
