/*
 * Checks how event-stream text is cut into payloads, first on a plain buffer and then through
 * EventStream, which takes the text in pieces. The central helper feeds a body cut at given
 * offsets, drains the payloads after each piece and returns them with the text still pending.
 * Fixtures supply the bodies and the expected results, and the same body must give the same result
 * for each way of cutting it. The last tests look at line ends and at bytes that are not valid
 * UTF-8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "answer_recorder.h"
#include "commands/analysis/sse.h"

namespace qv {
namespace {

using test::read_fixture;
using test::wire_fixtures;

// A missing payload means no blank line has ended an event yet, and the buffer stays as it was. An
// empty payload means an event did end but had no usable data line; it is still removed, so a
// caller must tell the two apart to keep moving.
TEST(NextEventPayload, TakesTheFirstDataLineOfTheFirstEvent) {
  struct Case {
    std::string buffer;
    std::optional<std::string> payload;
    std::string left;
  };
  const Case cases[] = {
      {"event: content_block_delta\ndata: {\"a\":1}\n\nnext", "{\"a\":1}", "next"},
      {"data: first\ndata: second\n\n", "first", ""},
      {"data:{\"a\":1}\n\n", "", ""},                // no blank after the colon
      {"data:   [DONE]  \n\n", "[DONE]", ""},        // trimmed
      {"data: \xC2\xA0x\xE3\x80\x80\n\n", "x", ""},  // Unicode white space too
      {"data: x\r\n\n", "x", ""},                    // CR before LF dropped with it
      {"id: 1\n\n\n", "", "\n"},
      {"\n\ndata: y\n\n", "", "data: y\n\n"},
      {"data: x\n", std::nullopt, "data: x\n"},  // incomplete: untouched
      {"data: x\r\n\r\n", std::nullopt, "data: x\r\n\r\n"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    // The call removes the event from its argument, so it works on a copy of the constant case.
    std::string buffer = c.buffer;
    EXPECT_EQ(next_event_payload(buffer), c.payload);
    EXPECT_EQ(buffer, c.left);
  }
}

std::vector<std::string> payloads_of(EventStream& stream) {
  std::vector<std::string> out;
  while (auto payload = stream.next_payload()) out.push_back(*payload);
  return out;
}

// Feeds `body` cut at `offsets` and gives every payload and what is left.
std::pair<std::vector<std::string>, std::string> frame(std::string_view body,
                                                       std::vector<size_t> offsets) {
  EventStream stream;
  std::vector<std::string> payloads;
  // The end of the body closes the last piece: offsets 3 and 7 on ten bytes feed 0-3, 3-7 and
  // 7-10. Offsets must ascend, or the unsigned to - from wraps.
  offsets.push_back(body.size());
  size_t from = 0;
  for (const size_t to : offsets) {
    stream.feed(body.substr(from, to - from));
    for (auto& p : payloads_of(stream)) payloads.push_back(std::move(p));
    from = to;
  }
  // The pending text is copied because the stream ends with this function.
  return {payloads, std::string(stream.pending())};
}

std::vector<size_t> every_byte(size_t size) {
  std::vector<size_t> offsets;
  // Starts at 1 since the end is added by the caller: size 4 gives 1, 2, 3, and sizes 0 and 1 give
  // no cut.
  for (size_t i = 1; i < size; ++i) offsets.push_back(i);
  return offsets;
}

std::string lf_twin(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CRLF so the pair gives one line end: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

TEST(EventStream, WireCasesGiveTheSamePayloadsHoweverTheyAreCut) {
  int cases = 0;
  for (const auto& path : wire_fixtures("sse")) {
    const auto fixture = read_fixture(path);
    // Fixtures in other shapes, such as the long streams and the line table, have tests of their
    // own below.
    if (!fixture.contains("input_text")) continue;
    SCOPED_TRACE(path.filename().string());
    ++cases;
    const std::string body = fixture["input_text"].get<std::string>();
    const auto expected = fixture["expected"]["payloads"].get<std::vector<std::string>>();
    const auto left = fixture["expected"]["buffer_left"].get<std::string>();
    const auto recorded = fixture["chunk_split_offsets"].get<std::vector<size_t>>();
    for (const auto& offsets : {std::vector<size_t>{}, recorded, every_byte(body.size())}) {
      SCOPED_TRACE(testing::PrintToString(offsets));
      const auto [payloads, pending] = frame(body, offsets);
      EXPECT_EQ(payloads, expected);
      EXPECT_EQ(pending, left);
    }
    if (body.find('\r') != std::string::npos) {
      EXPECT_EQ(frame(body, every_byte(body.size())).first, frame(lf_twin(body), {}).first)
          << "differs from its LF twin";
    }
  }
  // Without a floor, an empty folder or a renamed key would let the loop pass with nothing
  // checked.
  EXPECT_GE(cases, 30);
}

TEST(EventStream, LongStreamsWithAndWithoutEvents) {
  for (const char* name :
       {"openai_py_many_complete_events", "openai_py_unterminated_event_comment",
        "openai_py_unterminated_event_data", "openai_py_unterminated_event_ignored"}) {
    SCOPED_TRACE(name);
    const auto fixture = read_fixture(std::filesystem::path(QV_WIRE_FIXTURES) / "sse" /
                                      (std::string(name) + ".json"));
    std::string body;
    for (int i = 0; i < fixture["input"]["repeat"].get<int>(); ++i) {
      body += fixture["input"]["unit_text"].get<std::string>();
    }
    for (const auto& [size, expected] : fixture["expected_by_fragment_size"].items()) {
      SCOPED_TRACE(size);
      std::vector<size_t> offsets;
      // The object's keys are the fragment sizes as text. Size 4 on ten bytes cuts at 4 and 8,
      // giving pieces of 4, 4 and 2; a size of 0 would never end.
      for (size_t at = std::stoul(size); at < body.size(); at += std::stoul(size)) {
        offsets.push_back(at);
      }
      const auto [payloads, pending] = frame(body, offsets);
      EXPECT_EQ(payloads.size(), expected["payload_count"].get<size_t>());
      // Count and distinct set together check a long run of repeats without listing each one in
      // the fixture.
      EXPECT_EQ(std::set<std::string>(payloads.begin(), payloads.end()),
                expected["distinct_payloads"].get<std::set<std::string>>());
      EXPECT_EQ(pending.size(), expected["buffer_left_len_chars"].get<size_t>());
    }
  }
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Two digits make one byte, so "0d0a" gives CR LF; a last odd digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// CR, LF and CRLF end lines alike, also when a CRLF is split between chunks.
TEST(EventStream, LineEndsOfEveryKindSplitAnywhere) {
  const auto table =
      read_fixture(std::filesystem::path(QV_WIRE_FIXTURES) / "sse" / "sdk_line_decoder_table.json");
  for (const auto& row : table["line_decoder_cases"]) {
    SCOPED_TRACE(row.dump());
    EventStream stream;
    if (row.contains("chunks_hex")) {
      for (const auto& chunk : row["chunks_hex"]) stream.feed(from_hex(chunk.get<std::string>()));
    } else {
      for (const auto& chunk : row["chunks"]) stream.feed(chunk.get<std::string>());
    }
    // Without taking events out, the buffer holds the whole text with LF line ends.
    std::vector<std::string> lines;
    std::string_view text = stream.pending();
    while (!text.empty()) {
      const size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        // Text after the last LF is an unfinished line and counts only when the row flushes:
        // "a\nb" gives "a" and "b" with flush, otherwise just "a".
        if (row["flush"].get<bool>()) lines.emplace_back(text);
        break;
      }
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end + 1);
    }
    EXPECT_EQ(lines, row["lines"].get<std::vector<std::string>>());
  }
}

TEST(EventStream, InvalidUtf8BecomesReplacementCharacters) {
  // FF never occurs in UTF-8, and C3 needs a continuation byte but meets a quote, so each becomes
  // its own U+FFFD (EF BF BD). E2 9C is the start of a three-byte character and could still be
  // completed.
  const auto [payloads, pending] = frame("data: {\"t\":\"a\xFF\xC3\"}\n\ndata: \xE2\x9C", {});
  EXPECT_EQ(payloads, std::vector<std::string>{"{\"t\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}"});
  EXPECT_EQ(pending, "data: ");  // an unfinished character waits for its other bytes
}

}  // namespace
}  // namespace qv
