// A page's call as the framework hands it to the program: what the command sees
// of it, and what the framework's responder and channels get back.

#include "app/page_calls.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/command_registry.h"
#include "lib/dispatcher.h"
#include "lib/task_pool.h"
#include "platform/services.h"
#include "support/fakes.h"

namespace qv {
namespace {

// The framework's side of one call: its channels by id and what it was answered.
struct PageSide {
  struct Channel final : fw::Channel {
    std::vector<std::string> messages;
    bool gone = false;
    bool send(std::string json_text) override {
      if (gone) return false;
      messages.push_back(std::move(json_text));
      return true;
    }
  };
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::vector<std::string> trees;  // "ok:<json>" or "err:<text>"
  std::vector<std::string> texts;

  fw::ProgramCall call(std::string label) {
    return {std::move(label), [this](uint64_t id) -> std::shared_ptr<fw::Channel> {
              return id == 7 ? channel : nullptr;
            }};
  }
  fw::Responder responder() {
    return fw::Responder(
        [this](fw::CallResult r) { trees.push_back(r ? "ok:" + r->dump() : "err:" + r.error()); },
        [this](JsonText text) { texts.push_back(std::move(text.text)); });
  }
};

class PageCalls : public ::testing::Test {
 protected:
  PageCalls() {
    table.add_sync("whoami", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
      return JsonValue{{"window", ctx.window_label},
                       {"state", ctx.state != nullptr},
                       {"app", ctx.app != nullptr},
                       {"platform", ctx.platform != nullptr}};
    });
    table.add_sync("stream", [](const CallArgs& args, const CallContext& ctx) -> CommandResult {
      auto channel = channel_arg(args, ctx, "onEvent");
      if (!channel) return std::unexpected(channel.error());
      bool sent = true;
      for (const char* message : {"1", "\"two\"", "{\"n\":3}"}) sent = (*channel)->send(message);
      return JsonValue(sent);
    });
    table.add_async_text("listing", [](const CallArgs&, const CallContext&) -> TextResult {
      return JsonText{R"([{"id":"a"},{"id":"b"}])"};
    });
  }

  void call(const std::string& name, const std::string& args = "{}",
            const std::string& window = "main") {
    dispatch_command(table, pool, name, args, call_context(page.call(window), state, app, platform),
                     page.responder());
  }

  CommandTable table;
  // Its workers end soon after their task, so that a test can wait for them.
  TaskPool pool{std::chrono::milliseconds(1)};
  AppState state;
  test::FakeAppHandle app;
  PlatformServices platform;
  PageSide page;
};

TEST_F(PageCalls, TheCommandSeesTheWindowAndWhatLivesAsLongAsTheProgram) {
  call("whoami", "{}", "overlay");
  EXPECT_EQ(page.trees, std::vector<std::string>{
                            R"(ok:{"window":"overlay","state":true,"app":true,"platform":true})"});
  EXPECT_TRUE(page.texts.empty());
}

TEST_F(PageCalls, ChannelsAndAnswersReachThePageAsTheCommandGaveThem) {
  call("stream", R"({"onEvent":{"__qv_channel__":7}})");
  EXPECT_EQ(page.channel->messages, (std::vector<std::string>{"1", "\"two\"", "{\"n\":3}"}));
  // A channel the page does not hold stays unopened.
  call("stream", R"({"onEvent":{"__qv_channel__":8}})");
  ASSERT_EQ(page.trees.size(), 2u);
  EXPECT_EQ(page.trees[0], "ok:true");
  EXPECT_TRUE(page.trees[1].starts_with("err:")) << page.trees[1];
  // A page gone meanwhile is told to the command.
  page.channel->gone = true;
  call("stream", R"({"onEvent":{"__qv_channel__":7}})");
  EXPECT_EQ(page.trees.back(), "ok:false");

  // A text answer goes on as text, never read into a tree; so does an error.
  call("listing");
  ASSERT_TRUE(pool.wait(std::chrono::seconds(10)));
  call("no_such_command");
  EXPECT_EQ(page.texts, std::vector<std::string>{R"([{"id":"a"},{"id":"b"}])"});
  EXPECT_EQ(page.trees.back(), "err:Command no_such_command not found");
}

}  // namespace
}  // namespace qv
