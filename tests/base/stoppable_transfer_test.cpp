// A stop request ends an HTTP transfer at once, whatever it waits for; the
// program's quit depends on it (the task pool requests the stop).

#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/http_client.h"
#include "base/stop_scope.h"
#include "support/fake_http_server.h"

namespace qv {
namespace {

using test::FakeHttpServer;
using test::ScriptedReply;

// Tells when the first piece of the body came.
struct FirstPiece : HttpReplyHandler {
  std::promise<void> arrived;
  std::string body;
  void on_head(const HttpHead&) override {}
  bool on_body(std::string_view chunk) override {
    if (body.empty()) arrived.set_value();
    body.append(chunk);
    return true;
  }
};

TEST(StoppableTransfer, AStopEndsATransferWaitingOnASilentServer) {
  FakeHttpServer server;
  // The last piece waits for a release that never comes (5 s), so only a
  // stop can end the transfer before it.
  auto reply = ScriptedReply::chunked(200, "data: 1\n\ndata: 2\n\ndata: 3\n\n", {9, 18});
  reply.gated = true;
  server.add_reply(std::move(reply));

  std::stop_source stop;
  FirstPiece handler;
  auto first = handler.arrived.get_future();
  auto result = std::async(std::launch::async, [&] {
    const StopScope scope(stop.get_token());
    return HttpClient::create()->post({server.base_url(), {}, "{}"}, handler);
  });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stop.request_stop();
  const auto sent = result.get();
  for (int i = 0; i < 4; ++i) server.release();  // the server may end its reply now
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().stage, HttpFailure::Stage::kBody);
  EXPECT_EQ(handler.body.find("data: 3"), std::string::npos) << handler.body;
}

TEST(StoppableTransfer, AfterAStopNothingIsSentAndWithoutOneNothingChanges) {
  FakeHttpServer server;
  server.add_reply(ScriptedReply::whole(200, "fine"));
  server.add_reply(ScriptedReply::whole(200, "fine"));
  FirstPiece handler;
  std::stop_source stop;
  stop.request_stop();
  {
    const StopScope scope(stop.get_token());
    const auto sent = HttpClient::create()->post({server.base_url(), {}, "{}"}, handler);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().stage, HttpFailure::Stage::kSend);
  }
  EXPECT_EQ(server.connection_count(), 0);

  // A scope whose stop is never requested, and none at all.
  std::stop_source idle;
  const StopScope scope(idle.get_token());
  EXPECT_TRUE(HttpClient::create()->post({server.base_url(), {}, "{}"}, handler).has_value());
  EXPECT_EQ(handler.body, "fine");
}

}  // namespace
}  // namespace qv
