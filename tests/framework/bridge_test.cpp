// The bridge's decisions without a web view: who may call, what reaches the
// dispatcher, what the page gets back.

#include "framework/bridge.h"

#include <gtest/gtest.h>

#include <optional>

#include "framework/bridge_protocol.h"
#include "framework/capabilities.h"

namespace qv::fw {
namespace {

struct FakeReply : CallReply {
  std::optional<std::string> envelope;
  std::optional<std::string> refusal;
  void send(std::string e) override { envelope = std::move(e); }
  void refuse(std::string m) override { refusal = std::move(m); }
};

struct NullSink : DeliverySink {
  std::vector<std::pair<uint64_t, std::string>> pushes;
  bool page_alive(uint64_t, uint64_t) override { return true; }
  void push(uint64_t view, std::string script) override { pushes.emplace_back(view, script); }
};

class BridgeDecisions : public ::testing::Test {
 protected:
  BridgeDecisions() {
    Bridge::Hooks hooks;
    hooks.dispatch = [this](std::string_view name, std::string_view args, CallContext ctx,
                            Responder respond) {
      dispatched.push_back(std::string(name) + " " + std::string(args) + " " + ctx.window_label);
      respond(JsonValue("ran"));
    };
    auto set = std::make_shared<CapabilitySet>(CapabilitySet::program().value());
    hooks.allowed = [set](std::string_view cmd, std::string_view label) {
      return set->allows(cmd, qv::Caller{label, label, true});
    };
    hooks.wake = [] {};
    bridge = std::make_unique<Bridge>(std::move(hooks));
    main_page = bridge->pages().page_loaded(1);
    viewer_page = bridge->pages().page_loaded(2);
  }

  std::string call(const std::string& label, PageRef page, const std::string& message,
                   bool app_origin = true) {
    auto reply = std::make_shared<FakeReply>();
    bridge->handle_call(Caller{label, page, app_origin}, message, reply);
    NullSink sink;
    bridge->flush(sink);
    if (reply->refusal) return "refused";
    return reply->envelope.value_or("unanswered");
  }

  std::unique_ptr<Bridge> bridge;
  std::vector<std::string> dispatched;
  PageRef main_page;
  PageRef viewer_page;
};

TEST_F(BridgeDecisions, OwnCommandsGoToTheDispatcherFromEveryOwnPage) {
  EXPECT_EQ(call("image_viewer", viewer_page, R"({"cmd":"get_viewer_image","args":{}})"),
            R"({"ok":"ran"})");
  EXPECT_EQ(dispatched, std::vector<std::string>{"get_viewer_image {} image_viewer"});
}

TEST_F(BridgeDecisions, NothingOfAForeignPageRuns) {
  EXPECT_EQ(call("main", main_page, R"({"cmd":"get_api_key","args":{}})", false), "refused");
  EXPECT_EQ(call("main", main_page, R"({"cmd":"plugin:event|listen","args":{"event":"a"}})", false),
            "refused");
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeDecisions, FrameworkCommandsFollowTheCallersLabel) {
  struct Case {
    const char* label;
    const char* message;
    const char* answer;
  };
  const Case cases[] = {
      {"main", R"({"cmd":"plugin:event|listen","args":{"event":"auth-changed"}})", R"({"ok":1})"},
      {"image_viewer", R"({"cmd":"plugin:event|listen","args":{"event":"auth-changed"}})",
       R"({"err":"Command plugin:event|listen not allowed"})"},
      {"main", R"({"cmd":"plugin:window|close","args":{}})",
       R"({"err":"Command plugin:window|close not allowed"})"},
      // Granted, but not a command this framework has.
      {"main", R"({"cmd":"plugin:path|basename","args":{}})",
       R"({"err":"Command plugin:path|basename not found"})"},
      {"main", R"({"cmd":"plugin:event|listen","args":{}})",
       R"({"err":"invalid args: missing event"})"},
      {"main", "not json", nullptr},
  };
  for (const Case& c : cases) {
    const std::string answer =
        call(c.label, c.label == std::string("main") ? main_page : viewer_page, c.message);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer) << c.label << " " << c.message;
    } else {
      EXPECT_TRUE(answer.starts_with(R"({"err":"invalid call)")) << answer;
    }
  }
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeDecisions, EventsGoToThePagesThatListenAndStopWhenThePageIsReplaced) {
  call("main", main_page, R"({"cmd":"plugin:event|listen","args":{"event":"auth-changed"}})");
  EXPECT_TRUE(bridge->emit("auth-changed", "null"));
  EXPECT_FALSE(bridge->emit("auth-changed", "not json"));
  NullSink sink;
  bridge->flush(sink);
  ASSERT_EQ(sink.pushes.size(), 1u);
  EXPECT_EQ(sink.pushes[0].first, 1u);
  EXPECT_EQ(sink.pushes[0].second, receive_script({event_item("auth-changed", "null")}));

  bridge->pages().page_loaded(1);  // a reload forgets the old page's listeners
  EXPECT_TRUE(bridge->emit("auth-changed", "null"));
  NullSink after;
  bridge->flush(after);
  EXPECT_TRUE(after.pushes.empty());
}

TEST_F(BridgeDecisions, ACallIsAnsweredOnce) {
  Bridge::Hooks hooks;
  hooks.dispatch = [](std::string_view, std::string_view, CallContext, Responder respond) {
    respond(JsonValue(1));
    respond(JsonValue(2));
  };
  hooks.wake = [] {};
  Bridge twice(std::move(hooks));
  const PageRef page = twice.pages().page_loaded(1);
  auto reply = std::make_shared<FakeReply>();
  twice.handle_call(Caller{"main", page, true}, R"({"cmd":"x"})", reply);
  NullSink sink;
  twice.flush(sink);
  EXPECT_EQ(reply->envelope, R"({"ok":1})");
}

}  // namespace

// A value past the inline limit stays out of the reply: the calling page
// fetches it from the app's scheme, an array in runs of whole items, each part
// once. No other page gets it, and a new document drops what the old one left.
TEST(HeldAnswers, ALargeAnswerIsKeptForItsPageAndHandedOverOnce) {
  JsonValue items = JsonValue::array();
  for (int i = 0; i < 40; ++i)
    items.push_back({{"id", std::to_string(i)},
                     {"text", "a \"quoted\" ], {x} \\\" \\ é 🙂\n"},
                     {"blob", std::string(60000, static_cast<char>('A' + i % 26))}});
  Bridge::Hooks hooks;
  hooks.dispatch = [&](std::string_view name, std::string_view, CallContext, Responder respond) {
    if (name == "as_text") return respond.answer_text(JsonText{items.dump()});
    if (name == "as_tree") return respond(items);
    if (name == "one_string") return respond(JsonValue(std::string(300000, 'x')));
    respond(JsonValue("small"));
  };
  hooks.wake = [] {};
  Bridge bridge(std::move(hooks));
  const PageRef page = bridge.pages().page_loaded(1);
  const PageRef other = bridge.pages().page_loaded(2);
  auto call = [&](const std::string& cmd) {
    auto reply = std::make_shared<FakeReply>();
    bridge.handle_call(Caller{"main", page, true}, R"({"cmd":")" + cmd + R"("})", reply);
    NullSink sink;
    bridge.flush(sink);
    return JsonValue::parse(reply->envelope.value_or("null"));
  };
  // What the page's fetch of `path` gets: the part's text, or none.
  auto fetch = [&](PageRef from, const std::string& path) -> std::optional<std::string> {
    const auto held = parse_held_answer_path(path);
    if (!held) return std::nullopt;
    auto part = bridge.pages().take_answer_part(from, held->first, held->second);
    if (!part) return std::nullopt;
    const std::string text = part->text->substr(part->begin, part->end - part->begin);
    return part->bracketed ? "[" + text + "]" : text;
  };

  EXPECT_EQ(call("small"), JsonValue::parse(R"({"ok":"small"})"));
  for (const char* cmd : {"as_text", "as_tree"}) {
    const JsonValue envelope = call(cmd);
    ASSERT_TRUE(envelope.contains("okItems")) << envelope.dump().substr(0, 200);
    const auto paths = envelope["okItems"].get<std::vector<std::string>>();
    EXPECT_GT(paths.size(), 1u) << cmd;
    EXPECT_FALSE(fetch(other, paths[0])) << cmd;
    JsonValue fetched = JsonValue::array();
    for (const std::string& path : paths) {
      const auto text = fetch(page, path);
      ASSERT_TRUE(text) << cmd << " " << path;
      for (auto& item : JsonValue::parse(*text)) fetched.push_back(std::move(item));
      EXPECT_FALSE(fetch(page, path)) << cmd << " " << path;
    }
    EXPECT_EQ(fetched, items) << cmd;
  }

  const JsonValue whole = call("one_string");
  ASSERT_TRUE(whole.contains("okAt"));
  EXPECT_EQ(JsonValue::parse(fetch(page, whole["okAt"]).value_or("null")),
            JsonValue(std::string(300000, 'x')));

  const JsonValue left = call("as_text");
  bridge.pages().page_loaded(1);
  const PageRef reloaded = *bridge.pages().current(1);
  EXPECT_FALSE(fetch(reloaded, left["okItems"][0]));
}

}  // namespace qv::fw
