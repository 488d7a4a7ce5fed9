/*
 * Feeds SseAnswerReader byte chunks held in memory and compares what comes out in three places:
 * the events its sink receives, the result of finish and the lines logged to stderr. A reader is
 * driven in a fixed order: on_head once, on_body for each chunk until it returns false, then
 * finish, which settles whether the answer was whole. Most tests go through read_stream, which
 * does this and gathers the outcome in a StreamRun. The answer bound test drives the reader itself
 * with a sink that only counts.
 */
#include <fmt/format.h>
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
  // Counts the chunk on which the reader asked to stop as well, so a test can tell exactly where
  // reading ended.
  size_t chunks_taken = 0;
};

// The failure stands for a transfer that broke after the last chunk; none means it ended normally.
// It goes to finish even when the reader has already stopped the loop.
StreamRun read_stream(int status, const std::vector<std::string>& chunks,
                      std::optional<std::string> failure = std::nullopt) {
  RecordingSink sink;
  StreamRun run;
  // The capture must be in place before the reader is driven, since the status line is among the
  // log lines the tests expect.
  StderrCapture capture;
  const Instant start = std::chrono::steady_clock::now();
  SseAnswerReader reader(sink, start);
  reader.on_head({.status = status, .received_at = start});
  for (const auto& chunk : chunks) {
    ++run.chunks_taken;
    if (!reader.on_body(chunk)) break;
  }
  run.result = reader.finish(failure);
  // Taken only after reader.finish, because the closing log line, with its totals, belongs to the
  // end of the stream. Expected lines carry a literal {} where the milliseconds stand, so no test
  // depends on measured time.
  run.log = log_lines(capture.finish());
  run.events = sink.events;
  return run;
}

// Cuts the body at ascending byte offsets and adds its size as the last one, so the tail is kept:
// "abcdef" with {2, 4} gives "ab", "cd", "ef", and no offsets give the body whole. The offsets are
// taken by value because the list is extended here.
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
    // Fixtures without an expected answer belong to other tests and do not count as cases.
    if (!fixture.contains("expected") || !fixture["expected"].contains("answer")) continue;
    SCOPED_TRACE(path.filename().string());
    ++cases;
    const auto& answer = fixture["expected"]["answer"];
    const std::string body = fixture["input_text"].get<std::string>();
    std::vector<SinkEvent> expected;
    for (const auto& d : answer["deltas"]) expected.push_back(delta(d.get<std::string>()));
    std::vector<std::string> expected_log = {"[API] response status: 200 OK ({}ms to first byte)"};
    std::optional<std::string> failure;
    // A fixture ends in one of three ways. With "error" the sink gets an error event and the
    // result has the same text; with "stream_error" only the result has it; otherwise done carries
    // the full text. Log lines after the status are expected in the last two.
    if (answer.contains("error")) {
      failure = answer["error"].get<std::string>();
      expected.push_back(error(*failure));
    } else {
      if (answer.contains("stream_error")) {
        failure = answer["stream_error"].get<std::string>();
      } else {
        expected.push_back(done(answer["full_text"].get<std::string>()));
      }
      for (const auto& line : answer["log_lines_after_status"]) {
        expected_log.push_back(line.get<std::string>());
      }
    }
    const auto recorded = fixture["chunk_split_offsets"].get<std::vector<size_t>>();
    // Offsets 1 to size - 1 make every chunk one byte long, so line ends, field names and
    // multi-byte characters are all split somewhere.
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
    // The same bytes must give the same events, log and result however they are cut: in one piece,
    // as recorded, or byte by byte.
    for (const auto& offsets : {std::vector<size_t>{}, recorded, every_byte}) {
      const StreamRun run = read_stream(200, cut(body, offsets));
      EXPECT_THAT(run.events, ElementsAreArray(expected));
      EXPECT_THAT(run.log, ElementsAreArray(expected_log));
      if (failure) {
        EXPECT_EQ(run.result, std::unexpected(*failure));
      } else {
        EXPECT_TRUE(run.result.has_value());
      }
    }
  }
  // Without this floor the test would pass having checked nothing if the fixtures could not be
  // found.
  EXPECT_GE(cases, 7);
}

TEST(SseAnswer, EventsThatCarryNoPieceArePassedOver) {
  // Each event here but one yields no delta: broken JSON, values of the wrong type, a null
  // content, a choices object instead of an array, a value nested 129 arrays deep. The one with
  // "kept" has a number as its type, which must not hide its choices. The last event has no blank
  // line after it, so "tail" is dropped.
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
  // Of the end marks the reader accepts, only the [DONE] with extra spaces is present, so getting
  // done at all shows that the spaces around it are ignored.
  EXPECT_THAT(run.events, ElementsAre(delta("kept"), done("kept")));
  EXPECT_THAT(run.log, ElementsAre("[API] response status: 200 OK ({}ms to first byte)",
                                   "[API] stream complete: 1 deltas, 4 chars, total {}ms"));
}

// The finish reason is put in as raw JSON: the default is a real null, and a string has to bring
// its own quotes, as "\"stop\"" does. The content is not escaped, so callers pass plain characters
// only. Doubled braces are fmt's way of writing one.
std::string chat_chunk(std::string_view content, std::string_view finish_reason = "null") {
  return fmt::format(
      "data: {{\"choices\":[{{\"delta\":{{\"content\":\"{}\"}},"
      "\"finish_reason\":{}}}]}}\n\n",
      content, finish_reason);
}

std::string anthropic_chunk(std::string_view text) {
  return fmt::format(
      "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"delta\":{{"
      "\"text\":\"{}\"}}}}\n\n",
      text);
}

// Received text alone does not make an answer whole. What counts is message_stop, [DONE] or a
// finish_reason that is not null, in whichever choice; an Anthropic stop_reason by itself is not
// enough. The mark counts only once a blank line has completed its event, so dropping the last
// newline of message_stop leaves the answer cut short.
TEST(SseAnswer, OnlyAStreamWhoseEndTheServiceMarkedIsAWholeAnswer) {
  const std::string message_stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  const std::string stop_reason =
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
      "\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n";
  const struct {
    std::string name;
    std::string body;
    bool whole;
  } cases[] = {
      {"message_stop", anthropic_chunk("a") + anthropic_chunk("b") + stop_reason + message_stop,
       true},
      {"a stop reason without message_stop",
       anthropic_chunk("a") + anthropic_chunk("b") + stop_reason, false},
      {"message_stop never completed",
       anthropic_chunk("a") + anthropic_chunk("b") +
           message_stop.substr(0, message_stop.size() - 1),
       false},
      {"[DONE]", chat_chunk("a") + chat_chunk("b") + "data: [DONE]\n\n", true},
      {"a finish_reason without [DONE]", chat_chunk("a") + chat_chunk("b", "\"stop\""), true},
      {"finish_reason in a later choice",
       chat_chunk("a") + chat_chunk("b") +
           "data: {\"choices\":[{\"delta\":{}},{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n",
       true},
      {"finish_reason null and no [DONE]", chat_chunk("a") + chat_chunk("b"), false},
      {"[DONE] never completed", chat_chunk("a") + chat_chunk("b") + "data: [DONE]\n", false},
      {"a mark does not end the reading", chat_chunk("a") + "data: [DONE]\n\n" + chat_chunk("b"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamRun run = read_stream(200, {c.body});
    // Whole or not, the pieces "a" and "b" reach the sink as they come. The difference is done
    // with the joined text "ab", which is sent only for a whole answer.
    if (c.whole) {
      EXPECT_TRUE(run.result.has_value());
      EXPECT_THAT(run.events, ElementsAre(delta("a"), delta("b"), done("ab")));
      EXPECT_EQ(run.log.back(), "[API] stream complete: 2 deltas, 2 chars, total {}ms");
    } else {
      EXPECT_EQ(run.result,
                std::unexpected("Stream error: the answer ended before it was complete"));
      // There is no error event for a cut answer: the sink keeps the pieces and the caller learns
      // of the failure from the result.
      EXPECT_THAT(run.events, ElementsAre(delta("a"), delta("b")));
      EXPECT_EQ(run.log.back(),
                "[API] stream chunk error: the answer ended before it was complete");
    }
  }

  // With no chunks the reader sees only a head and finish, and an empty stream must not pass for
  // an empty answer.
  const StreamRun empty = read_stream(200, {});
  EXPECT_EQ(empty.result, std::unexpected("Stream error: the answer ended before it was complete"));
  EXPECT_THAT(empty.events, ElementsAre());
}

TEST(SseAnswer, AStatusOutside2xxEndsWithItsBody) {
  // Outside 2xx the body is plain text, not events: the two chunks are joined and shown in one
  // error. The byte FF is not valid UTF-8 and becomes U+FFFD, written EF BF BD. Status 529 has no
  // standard phrase, so the number stands alone.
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

TEST(SseAnswer, AnErrorBodyIsReadUpTo64KiBAndShownAsOneLineOfItsFirst1000Characters) {
  // These 28 bytes are 27 characters, since C2 85 is the single control character U+0085. Carriage
  // return, line feed, tab, escape and delete are in there too, each of which must come out
  // escaped.
  std::string body = "line one\r\n\tline\x1B[31m two\x7F\xC2\x85 ";
  for (int i = 0; i < 2000; ++i) body += "\xC3\xA9";
  body.resize(100 * 1024, 'x');
  std::vector<std::string> chunks;
  // 100 KiB in pieces of 16 KiB makes seven chunks, more than the reader should take.
  for (size_t at = 0; at < body.size(); at += 16 * 1024)
    chunks.push_back(body.substr(at, 16 * 1024));

  const StreamRun run = read_stream(500, chunks);
  // 27 characters, then 973 of the 2000 "é".
  std::string shown = "line one\\r\\n\\tline\\u001B[31m two\\u007F\\u0085 ";
  // The limit counts characters of the body before escaping: 27 + 973 = 1000. Counting bytes would
  // stop after about half as many "é", and counting the longer escaped text would stop early as
  // well.
  for (int i = 0; i < 973; ++i) shown += "\xC3\xA9";
  // The ellipsis comes on top of the 1000 characters and shows that text was left out.
  shown += "\u2026";
  const std::string text = "API error (500 Internal Server Error): " + shown;
  // 4 x 16 KiB = 64 KiB, so the fourth chunk is still taken and the reader stops there.
  EXPECT_EQ(run.chunks_taken, 4u) << "reading stops once 64 KiB are in";
  EXPECT_EQ(run.result, std::unexpected(text));
  EXPECT_THAT(run.events, ElementsAre(error(text)));
  EXPECT_THAT(run.log, ElementsAre("[API] response status: 500 Internal Server Error ({}ms to "
                                   "first byte)",
                                   "[API] error body: " + shown));
}

TEST(SseAnswer, AnEventPastItsBoundBreaksTheStreamOff) {
  const std::string message_stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // A piece of one character in an event padded out by a member the reader
  // passes over: the answer stays far within its own bound.
  const auto padded = [](std::string_view padding) {
    return fmt::format(
        "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"delta\":{{"
        "\"text\":\"x\",\"padding\":\"{}\"}}}}\n\n",
        padding);
  };
  // The event is the text before its blank line.
  const size_t frame = padded("").size() - 2;
  // Padding that brings the event to exactly kEventLimit bytes; one more "a" takes it over.
  const std::string at_limit(kEventLimit - frame, 'a');
  {
    const StreamRun run = read_stream(200, {padded(at_limit) + message_stop});
    EXPECT_TRUE(run.result.has_value());
    // The two events are the delta "x" and done.
    EXPECT_EQ(run.events.size(), 2u) << "an event of 8 MiB is still read";
  }
  const std::string too_large = "Stream error: an event is larger than 8 MiB";
  {
    // The first chunk is a good event and its piece stays delivered. The second is one byte too
    // long, so its "x" is not, and the message_stop behind it no longer counts.
    const StreamRun run =
        read_stream(200, {anthropic_chunk("x"), padded(at_limit + "a") + message_stop});
    EXPECT_EQ(run.result, std::unexpected(too_large));
    EXPECT_THAT(run.events, ElementsAre(delta("x")));
    EXPECT_EQ(run.log.back(), "[API] stream chunk error: an event is larger than 8 MiB");
  }
  // An event that never ends: reading stops as soon as it passes the limit.
  std::vector<std::string> endless = {"data: "};
  for (int i = 0; i < 40; ++i) endless.emplace_back(1024 * 1024, 'a');
  const StreamRun run = read_stream(200, endless);
  EXPECT_EQ(run.result, std::unexpected(too_large));
  // The first chunk holds the 6 bytes of "data: ". After eight chunks the event has 7 MiB + 6
  // bytes, after nine 8 MiB + 6, which is over the limit; the other 32 are not offered.
  EXPECT_EQ(run.chunks_taken, 9u);
  EXPECT_THAT(run.events, ElementsAre());
}

// An endless answer is held only up to the bound: reading stops at the piece
// that would pass it, and the page is told the answer was too long.
TEST(SseAnswer, AnAnswerPastItsBoundStopsTheReadingWithTheTooLongError) {
  // Counts the pieces instead of keeping them, and collects errors in a list so that a second one
  // would show.
  struct Counter : AnswerSink {
    void on_delta(std::string_view) override { ++deltas; }
    void on_done(std::string_view) override { done = true; }
    void on_error(std::string_view text) override { errors.emplace_back(text); }
    int deltas = 0;
    bool done = false;
    std::vector<std::string> errors;
  } sink;
  StderrCapture capture;
  const Instant start = std::chrono::steady_clock::now();
  SseAnswerReader reader(sink, start);
  reader.on_head({.status = 200, .received_at = start});
  const std::string event = chat_chunk(std::string(64 * 1024, 'a'));
  // Goes up only after on_body has returned true, so the refused piece is not counted. The cap of
  // 1000 in the loop ends the test if the reader never refuses.
  int offered = 0;
  while (offered < 1000 && reader.on_body(event)) ++offered;
  const auto result = reader.finish(std::nullopt);
  // 16 pieces of 64 KiB, 1 MiB in all, still fit.
  EXPECT_EQ(offered, 16) << "the 17th piece would pass the bound";
  EXPECT_EQ(sink.deltas, 16);
  EXPECT_FALSE(sink.done);
  // Exactly one error, although finish is called after the refusal.
  EXPECT_THAT(sink.errors, ElementsAre(std::string(kAnswerTooLong)));
  EXPECT_EQ(result, std::unexpected(std::string(kAnswerTooLong)));
  EXPECT_EQ(log_lines(capture.finish()).size(), 1u) << "only the status line";
}

TEST(SseAnswer, ABrokenStreamKeepsThePiecesAndSendsNoMessage) {
  // The first event is completed by the blank line at the start of the rest; the second breaks off
  // within its JSON and is dropped when finish gets the failure.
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
  // The second chunk has a further piece behind the error event. It must not reach the sink, and
  // the third chunk must not be asked for, hence two chunks taken of three.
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

  // Without an error object, both the type and the message fall back to fixed words.
  const StreamRun bare = read_stream(200, {"data: {\"type\":\"error\"}\n\n"});
  EXPECT_THAT(bare.events, ElementsAre(error("API error (unknown_error): Unknown error")));
}

TEST(SseAnswer, AnEmptyPieceIsStillAPiece) {
  // An empty string counts as a piece, unlike the null content passed over in the earlier test, so
  // the log shows 1 delta of 0 characters.
  const StreamRun run = read_stream(
      200, {"data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\ndata: [DONE]\n\n"});
  EXPECT_THAT(run.events, ElementsAre(delta(""), done("")));
  EXPECT_EQ(run.log.back(), "[API] stream complete: 1 deltas, 0 chars, total {}ms");
}

}  // namespace
}  // namespace qv
