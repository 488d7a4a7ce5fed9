// The bridge's decisions without a web view: who may call, what reaches the
// dispatcher, what the page gets back.

#include "framework/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "config/capabilities.h"
#include "framework/bridge_protocol.h"

namespace qv::fw {
namespace {

// Keeps the last envelope and the last refusal apart, and an empty optional means that none came.
// A second send would overwrite the first, which is what lets ACallIsAnsweredOnce notice it.
struct FakeReply : CallReply {
  std::optional<std::string> envelope;
  std::optional<std::string> refusal;
  void send(std::string e) override { envelope = std::move(e); }
  void refuse(std::string m) override { refusal = std::move(m); }
};

// Treats each page as alive and keeps a copy of each script with the view it was meant for.
struct NullSink : DeliverySink {
  std::vector<std::pair<uint64_t, std::string>> pushes;
  bool page_alive(uint64_t, uint64_t) override { return true; }
  void push(uint64_t view, std::string_view script) override { pushes.emplace_back(view, script); }
};

// A bridge wired to the program's real capability set but to a fake dispatcher. The dispatcher
// notes each command before it answers, so an empty `dispatched` means that no command got past
// the bridge.
class BridgeDecisions : public ::testing::Test {
 protected:
  BridgeDecisions() {
    Bridge::Hooks hooks;
    hooks.dispatch = [this](std::string_view name, std::string_view args, ProgramCall call,
                            Responder respond) {
      dispatched.push_back(std::string(name) + " " + std::string(args) + " " + call.window_label);
      respond(JsonValue("ran"));
    };
    // The hook shares ownership of the set, so the set lives as long as the hook does.
    auto set = std::make_shared<CapabilitySet>(program_capability_set().value());
    hooks.allowed = [set](std::string_view cmd, const Caller& caller) {
      return set->allows(cmd, own_page_in(caller.window_label));
    };
    // Nothing has to be woken, since the tests call flush themselves.
    hooks.wake = [] {};
    bridge = std::make_unique<Bridge>(std::move(hooks));
    // View 1 stands for the main window and view 2 for the image viewer. The page references
    // returned here have to go with the calls made in their name.
    main_page = bridge->pages().page_loaded(1);
    viewer_page = bridge->pages().page_loaded(2);
  }

  // Sends one message and returns what the page would get: "refused", the envelope, or
  // "unanswered". One flush is enough for the small answers used here. Its sink is thrown away, so
  // an event emitted before this call would be delivered into it and lost to the test.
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
  // The dispatcher is given the command name, the arguments as JSON text and the label of the
  // calling window.
  EXPECT_EQ(dispatched, std::vector<std::string>{"get_viewer_image {} image_viewer"});
}

// With the origin flag false, both a program command and a framework command are turned down
// through refuse, not answered with an error envelope, although the label and the page are those
// of the main window.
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
  // The same listen command succeeds for one label and is denied for the other. A case without an
  // answer checks just the start of the error, since the rest of its text is left open.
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
    // The label is compared as text, because comparing two char pointers would compare addresses.
    const std::string answer =
        call(c.label, c.label == std::string("main") ? main_page : viewer_page, c.message);
    if (c.answer) {
      EXPECT_EQ(answer, c.answer) << c.label << " " << c.message;
    } else {
      EXPECT_TRUE(answer.starts_with(R"({"err":"invalid call)")) << answer;
    }
  }
  // Commands with the "plugin:" prefix are settled inside the bridge, whether they succeed or
  // fail.
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeDecisions, AnAnswerRepeatsALongFrameworkNameOnlyInPart) {
  const std::string name = "plugin:" + std::string(size_t{1} << 20, 'p');
  // The excerpt keeps the first 1000 bytes of the name, 7 for "plugin:" and 993 of the filler, and
  // then adds an ellipsis. Without the cut, the error would send the full megabyte back.
  const std::string excerpt = "plugin:" + std::string(1000 - 7, 'p') + "\u2026";
  auto answer_to = [&](Bridge& to) {
    auto reply = std::make_shared<FakeReply>();
    to.handle_call(Caller{"main", main_page, true}, R"({"cmd":")" + name + R"("})", reply);
    NullSink sink;
    to.flush(sink);
    // A missing envelope reads as an empty object and so as an empty error, which fails the
    // comparison instead of throwing.
    return JsonValue::parse(reply->envelope.value_or("{}")).value("err", "");
  };
  // Refused: no window is granted such a name.
  EXPECT_EQ(answer_to(*bridge), "Command " + excerpt + " not allowed");
  // Granted, but no command of the framework.
  Bridge::Hooks hooks;
  // Permission is checked before the command is looked up, so the "not found" answer appears only
  // once everything is allowed.
  hooks.allowed = [](std::string_view, const Caller&) { return true; };
  hooks.wake = [] {};
  Bridge open(std::move(hooks));
  // The lambda reads the fixture's `main_page`, which came from the other bridge, so it has to be
  // replaced with a page of this one before the next call.
  main_page = open.pages().page_loaded(1);
  EXPECT_EQ(answer_to(open), "Command " + excerpt + " not found");
}

TEST_F(BridgeDecisions, EventsGoToThePagesThatListenAndStopWhenThePageIsReplaced) {
  // Listening has to come first, as an event goes to the pages registered when it is handled. The
  // viewer page never listens, and the single push below shows that it gets nothing.
  call("main", main_page, R"({"cmd":"plugin:event|listen","args":{"event":"auth-changed"}})");
  EXPECT_TRUE(bridge->emit("auth-changed", "null"));
  // A payload that is not JSON is refused at once and leaves nothing queued, so one push is
  // expected and not two.
  EXPECT_FALSE(bridge->emit("auth-changed", "not json"));
  NullSink sink;
  bridge->flush(sink);
  ASSERT_EQ(sink.pushes.size(), 1u);
  EXPECT_EQ(sink.pushes[0].first, 1u);
  EXPECT_EQ(sink.pushes[0].second, receive_script({event_item("auth-changed", "null")}));

  bridge->pages().page_loaded(1);  // a reload forgets the old page's listeners
  // True says that the event was accepted, not that a page is listening: nothing is pushed
  // afterwards.
  EXPECT_TRUE(bridge->emit("auth-changed", "null"));
  NullSink after;
  bridge->flush(after);
  EXPECT_TRUE(after.pushes.empty());
}

TEST_F(BridgeDecisions, ACallIsAnsweredOnce) {
  Bridge::Hooks hooks;
  // Calls the responder twice for one command. The first value has to win, so the envelope holds 1
  // and the second answer has no effect.
  hooks.dispatch = [](std::string_view, std::string_view, ProgramCall, Responder respond) {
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

// A value past the inline limit stays out of the reply: the calling page is
// pushed it in parts first, an array in runs of whole items, and the reply
// says how many parts make it up. No other page gets them, and a page that is
// replaced before they are due gets nothing.
TEST(LargeAnswers, ArePushedInPartsToTheCallingPageBeforeTheReply) {
  // Forty items of about 60,000 bytes come to some 2.4 MB. Their texts hold quotes, brackets and
  // backslashes, so a split made by looking for punctuation alone would go wrong.
  JsonValue items = JsonValue::array();
  for (int i = 0; i < 40; ++i)
    items.push_back({{"id", std::to_string(i)},
                     {"text", "a \"quoted\" ], {x} \\\" \\ é 🙂\n"},
                     {"blob", std::string(60000, static_cast<char>('A' + i % 26))}});
  // A run holding this key must not be written into the script as it is.
  items[25]["__proto__"] = {{"polluted", true}};
  Bridge::Hooks hooks;
  // The same list is answered once as finished JSON text and once as a value tree, and both have
  // to reach the page alike. The single string cannot be cut into items, so it has to travel as
  // text slices.
  hooks.dispatch = [&](std::string_view name, std::string_view, ProgramCall, Responder respond) {
    if (name == "as_text") return respond.answer_text(JsonText{items.dump()});
    if (name == "as_tree") return respond(items);
    if (name == "one_string") return respond(JsonValue("é" + std::string(300000, 'x') + "🙂"));
    respond(JsonValue("small"));
  };
  hooks.wake = [] {};
  Bridge bridge(std::move(hooks));
  const PageRef page = bridge.pages().page_loaded(1);
  bridge.pages().page_loaded(2);

  // Lets a test say which views still have their page. Taking a view off the list plays the part
  // of a page that was replaced.
  struct Sink : NullSink {
    std::vector<uint64_t> alive{1, 2};
    bool page_alive(uint64_t view, uint64_t) override {
      return std::ranges::find(alive, view) != alive.end();
    }
  };
  // What the page sees: the items pushed to it, then the reply.
  struct Seen {
    JsonValue parts = JsonValue::array();
    JsonValue envelope;
    size_t flushes = 0;
  };
  // The sink is taken by value, so each call starts with no pushes and the caller's copy stays
  // unchanged.
  auto call = [&](const std::string& cmd, Sink sink = {}) {
    auto reply = std::make_shared<FakeReply>();
    bridge.handle_call(Caller{"main", page, true}, R"({"cmd":")" + cmd + R"("})", reply);
    Seen seen;
    // Large answers are spread over several flushes, and the reply comes after the last part.
    // Waiting for the reply therefore means that the parts have been collected, and the count
    // shows how many turns it took.
    while (!reply->envelope) {
      bridge.flush(sink);
      ++seen.flushes;
    }
    constexpr std::string_view kOpen = "window.__qvReceive && window.__qvReceive(";
    for (const auto& [view, script] : sink.pushes) {
      EXPECT_EQ(view, page.view_id);
      EXPECT_TRUE(script.starts_with(kOpen)) << script.substr(0, 80);
      // This opening text stops before the "[", so the batch starts right after it. The 2 takes
      // off the closing ");" and leaves the list whole.
      const std::string batch = script.substr(kOpen.size(), script.size() - kOpen.size() - 2);
      for (auto& item : JsonValue::parse(batch)) seen.parts.push_back(std::move(item));
    }
    seen.envelope = JsonValue::parse(*reply->envelope);
    return seen;
  };
  // The value the page puts together from what it was sent.
  auto assemble = [](const Seen& seen) {
    const JsonValue& info = seen.envelope["okParts"];
    std::string text;
    JsonValue value = JsonValue::array();
    for (size_t i = 0; i < info["parts"].get<size_t>(); ++i) {
      const JsonValue& part = seen.parts.at(i);
      EXPECT_EQ(part["answer"], info["id"]);
      // Parts have to arrive in order, numbered from 0, because they are put together in the order
      // they came.
      EXPECT_EQ(part["part"], i);
      if (!info["items"].get<bool>()) {
        // A slice of text may end in the middle of a value, so the slices are joined first and
        // parsed once at the end.
        text += part["text"].get<std::string>();
        continue;
      }
      // In list mode each part is a complete run. One sent as text can be parsed by itself and
      // added to the list like the others.
      const JsonValue run =
          part.contains("text") ? JsonValue::parse(part["text"].get<std::string>()) : part["items"];
      for (const auto& item : run) value.push_back(item);
    }
    return info["items"].get<bool>() ? value : JsonValue::parse(text);
  };

  EXPECT_EQ(call("small").envelope, JsonValue::parse(R"({"ok":"small"})"));
  for (const char* cmd : {"as_text", "as_tree"}) {
    const Seen seen = call(cmd);
    ASSERT_TRUE(seen.envelope.contains("okParts")) << seen.envelope.dump().substr(0, 200);
    EXPECT_GT(seen.envelope["okParts"]["parts"].get<size_t>(), 1u) << cmd;
    EXPECT_GT(seen.flushes, 1u) << "megabytes in one main-loop turn";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both lists, which are megabytes
    // long.
    EXPECT_TRUE(assemble(seen) == items) << cmd;
    // Only the run with the prototype key went as text.
    size_t as_text = 0;
    for (const auto& part : seen.parts) as_text += part.contains("text") ? 1 : 0;
    // The run with item 25 cannot be written as a script literal without changing its meaning, so
    // it goes as a string for the page to parse. The other runs go as plain items.
    EXPECT_EQ(as_text, 1u) << cmd;
  }
  const Seen whole = call("one_string");
  EXPECT_FALSE(whole.envelope["okParts"]["items"].get<bool>());
  EXPECT_TRUE(assemble(whole) == JsonValue("é" + std::string(300000, 'x') + "🙂"));

  Sink replaced;
  // View 1 is no longer alive when the parts fall due, so none are pushed, not even to view 2,
  // which is. The reply is still sent, and that ends the loop in `call`.
  replaced.alive = {2};
  const Seen gone = call("as_text", replaced);
  EXPECT_TRUE(gone.parts.empty());
  EXPECT_TRUE(gone.envelope.contains("okParts"));
}

}  // namespace qv::fw
