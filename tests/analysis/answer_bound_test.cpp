// The one bound on an answer: every service's answer up to kAnswerLimit bytes
// is whole and the history keeps it; a byte more ends the analysis with the
// too-long error and no done message, so the page stores nothing.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "answer_recorder.h"
#include "commands/library/history_store.h"
#include "records/json_writer.h"
#include "support/fake_http_server.h"
#include "support/service_replies.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::ask_service;
using test::done;
using test::end_mark;
using test::error;
using test::FakeHttpServer;
using test::kServices;
using test::name;
using test::piece;
using test::RecordingSink;
using test::ScriptedReply;
using test::Service;
using test::SinkEvent;
using test::StderrCapture;
using test::streams;

// Two bytes of UTF-8 each: an answer at the bound has half as many characters
// as bytes.
constexpr std::string_view kWide = "\xC3\xA9";

struct Outcome {
  std::expected<void, std::string> result;
  std::vector<SinkEvent> events;
};

// `answer` from `service`, in pieces of 64 KiB where the service streams.
ScriptedReply reply_of(Service service, const std::string& answer) {
  if (!streams(service)) return ScriptedReply::whole(200, piece(service, answer));
  std::string body;
  for (size_t at = 0; at < answer.size(); at += 64 * 1024) {
    body += piece(service, std::string_view(answer).substr(at, 64 * 1024));
  }
  return ScriptedReply::chunked(200, body + end_mark(service));
}

Outcome ask(Service service, ScriptedReply reply) {
  FakeHttpServer server;
  server.add_reply(std::move(reply));
  RecordingSink sink;
  StderrCapture quiet;
  auto result = ask_service(service, server.base_url(), {.key = "k", .id_token = "t"},
                            std::chrono::seconds(30), sink);
  return {std::move(result), std::move(sink.events)};
}

std::string at_bound() {
  std::string text;
  for (size_t i = 0; i < kAnswerLimit / kWide.size(); ++i) text += kWide;
  return text;
}

TEST(AnswerBound, AnAnswerAtTheBoundIsWholeAndTheHistoryKeepsIt) {
  const std::string answer = at_bound();
  ASSERT_EQ(answer.size(), kAnswerLimit);
  for (const Service service : kServices) {
    SCOPED_TRACE(name(service));
    const Outcome outcome = ask(service, reply_of(service, answer));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    ASSERT_FALSE(outcome.events.empty());
    ASSERT_EQ(outcome.events.back(), done(answer));

    // As the page hands it over, with a crop beside it.
    test::TempDir folder;
    HistoryStore store([&] { return folder.path(); });
    const HistoryEntry entry{.id = "1740819907042",
                             .timestamp = "2025-03-01T09:05:07.042Z",
                             .app_name = "Code",
                             .window_title = "main.cpp",
                             .result_text = outcome.events.back().text,
                             .screenshot_base64 = std::string(4 * 1024 * 1024, 'i')};
    ASSERT_TRUE(store.save(entry).has_value());
    const auto kept = store.entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0] == entry);
  }
}

TEST(AnswerBound, OneBytePastTheBoundEndsWithTheTooLongErrorAndNoDone) {
  const std::string too_long = at_bound() + "a";
  struct Case {
    std::string name;
    Service service;
    ScriptedReply reply;
  };
  std::vector<Case> cases;
  for (const Service service : kServices) {
    cases.push_back({std::string(name(service)), service, reply_of(service, too_long)});
  }
  // The hosted service's own whole text counts, not only its pieces.
  cases.push_back(
      {"hosted done", Service::kHosted,
       ScriptedReply::chunked(
           200, piece(Service::kHosted, "a") + "data: " +
                    to_compact_json({{"type", "done"}, {"full_text", too_long}}) + "\n\n")});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = ask(c.service, std::move(c.reply));
    EXPECT_EQ(outcome.result, std::unexpected(std::string(kAnswerTooLong)));
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), error(std::string(kAnswerTooLong)));
    for (const SinkEvent& event : outcome.events) EXPECT_NE(event.kind, "done");
  }
}

}  // namespace
}  // namespace qv
