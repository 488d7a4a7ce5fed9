// The bridge end to end: a real web view, the real page modules of the bridge
// (served unbundled from the source tree), and the native half under a private
// X display and session bus.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <gdk/gdkx.h>

#include "config/capabilities.h"
#include "framework/application.h"
#include "framework/native_views.h"
#include "harness/desktop.h"
#include "harness/http_server.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/main_thread.h"

namespace qv::fw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the page's Channel is written as among a call's arguments (core.js).
constexpr const char* kChannelMarkerKey = "__qv_channel__";

// Reads the file as bytes, with no newline translation. A file that cannot be opened gives an
// empty string rather than an error. For core.js that means the page's import fails, window.t is
// never set and page_ready runs out of time.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// window.t appears only after both modules have been fetched and run, which makes it the sign
// page_ready waits for. The events array is where listeners set up by the tests collect payloads.
constexpr const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<script type="module">
import { invoke, Channel } from '/core.js';
import { listen, emit, emitTo } from '/event.js';
window.t = { invoke, Channel, listen, emit, emitTo, events: [] };
</script></head><body>bridge test</body></html>)";

// A link that covers the whole page, so that a click anywhere follows it.
std::string link_page(const std::string& attributes) {
  return "<!doctype html><html><body style='margin:0'><a " + attributes +
         " style='position:fixed;inset:0;display:block'>link</a></body></html>";
}

// A path that matches no case gets the test page with status 200, so index.html needs no entry
// here and a mistyped path does not show up as a 404.
AssetResponse test_asset(std::string_view path) {
  if (path == "/blank_link.html")
    return {200, "text/html", link_page("target='_blank' href='https://example.com/outside'")};
  if (path == "/plain_link.html")
    return {200, "text/html", link_page("href='https://example.com/plain'")};
  if (path == "/core.js")
    return {200, "text/javascript", source_file("frontend/src/bridge/core.js")};
  if (path == "/event.js")
    return {200, "text/javascript", source_file("frontend/src/bridge/event.js")};
  // An error status with an empty body, so a test can tell that the status given here is the one
  // the page sees.
  if (path == "/broken") return {500, "text/plain", ""};
  return {200, "text/html", kTestPage};
}

// One desktop for the whole binary; each test case runs in a process of its own.
class DesktopEnvironment : public ::testing::Environment {
 public:
  // The desktop is made here and not in the constructor, because the environment object is created
  // during static initialisation, before main has started.
  void SetUp() override {
    desktop_ = std::make_unique<test::Desktop>(test::Desktop::Options{1024, 768, false});
    desktop_->apply();
  }
  void TearDown() override { desktop_.reset(); }

 private:
  std::unique_ptr<test::Desktop> desktop_;
};

// The initialiser registers the environment before main runs, and GoogleTest then owns and deletes
// the object. The variable exists only to make that call happen.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Spins the main loop until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  // The condition is tested before the deadline, so one that already holds succeeds whatever the
  // timeout. A condition that is always false turns the function into a fixed wait during which
  // the main loop still runs.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration must not block. Some conditions change without waking this loop, such as the
    // exit of another process, and a blocking call could also sleep past the deadline.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs an async function body in the page and returns what it returns (as JSON).
json run_js(WebKitWebView* view, const std::string& body) {
  // Filled in by the completion callback, which the main loop dispatches while spin_until below is
  // turning it.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // The inner async function lets a body use both await and return. A thrown string is reported as
  // it is, and an Error by its message: a call rejected with NOT_SIGNED_IN comes back as
  // {"thrown": "NOT_SIGNED_IN"}. The value crosses as JSON text, so functions cannot be returned,
  // and bodies run for their effect end in "return true;".
  const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                              "})()); } catch (e) { return JSON.stringify({thrown: "
                              "typeof e === 'string' ? e : String(e && e.message || e)}); }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        // No value comes back when the script could not be run at all, for instance because of a
        // syntax error. That case is reported under script_error, apart from what the body itself
        // throws.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          r->text = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          r->text = json{{"script_error", error ? error->message : "?"}}.dump();
          if (error) g_error_free(error);
        }
        r->done = true;
      },
      &result);
  // The body is put into the result so that a failed comparison prints which script never
  // finished.
  if (!spin_until([&] { return result.done; })) return json{{"timeout", body}};
  // Exceptions are turned off: a body that returns nothing yields the text "undefined", which is
  // not JSON and becomes a discarded value instead of a throw.
  return json::parse(result.text, nullptr, false);
}

// Each poll is a full round trip into the page with its own limit of 20 seconds, and the 30
// seconds are checked only between polls. A poll begun at second 29 can therefore stretch the wait
// to about 49.
bool page_ready(WebKitWebView* view) {
  return spin_until([&] { return run_js(view, "return typeof window.t;") == "object"; }, 30s);
}

// Everything a handler needs, held by value, so that it can move the whole call to another thread
// and answer after the handler has returned.
struct Call {
  std::string name;
  json args;
  ProgramCall ctx;
  Responder respond;
};

// An application with test pages; `scenario` runs once the windows exist.
class BridgeTest : public ::testing::Test {
 protected:
  // Blocks until the application has exited, so handlers and scenarios may refer to locals of the
  // test. The scenario runs inside the setup callback and turns the main loop itself through
  // spin_until and run_js. Fill in commands_ before calling this.
  void run_app(std::vector<WindowOptions> windows, std::function<void(Application&)> scenario) {
    Application app;
    app.set_url_opener(urls_);
    app.set_command_handler(
        [this](std::string_view name, std::string_view args, ProgramCall ctx, Responder respond) {
          // Counted before the lookup, so a call to an unknown command counts too. A count of zero
          // then means that no call got as far as this handler.
          ++calls_;
          auto handler = commands_.find(std::string(name));
          if (handler == commands_.end()) {
            respond(std::unexpected("Command " + std::string(name) + " not found"));
            return;
          }
          // Parsing gives the call its own copy of the arguments, and the name is copied as well,
          // because the handler may keep the call longer than the views passed in here.
          handler->second(
              Call{std::string(name), json::parse(args), std::move(ctx), std::move(respond)});
        });
    app.set_setup([&](Application& a) -> std::expected<void, std::string> {
      scenario(a);
      // Reached even when an ASSERT in the scenario fails, since that returns only from the
      // scenario's own function. Without the exit the loop would keep running and the test would
      // hang.
      a.exit(0);
      return {};
    });
    StartOptions config;
    config.identifier = "com.tormelix.quorvane.bridgetest";
    config.windows = std::move(windows);
    config.resolve_asset = test_asset;
    // The program's real table, not one made up for the tests, so the refusals expected below
    // follow what the program grants. Sharing it lets the callback keep the set alive for as long
    // as it is held.
    auto capabilities = std::make_shared<CapabilitySet>(program_capability_set().value());
    config.allowed = [capabilities](std::string_view cmd, const Caller& caller) {
      // Only the window label is passed on. The answer is therefore the same whatever page the
      // window shows, and a test about a foreign origin cannot get its refusal from this callback
      // for a command the table grants.
      return capabilities->allows(cmd, own_page_in(caller.window_label));
    };
    // The argument is a writable array because argv holds non-const pointers, and the list ends in
    // a null pointer as C programs expect.
    char arg0[] = "bridge_test";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app.run(std::move(config), 1, argv), 0);
  }

  // The page is a path on the app's own origin or a full URL. The size matters to callers: the
  // click test places windows by their width of 320, and the hidden window test expects exactly
  // 320 by 240.
  static WindowOptions window(std::string label, std::string page = "index.html") {
    WindowOptions w;
    w.label = std::move(label);
    w.page = std::move(page);
    w.title = "test";
    w.width = 320;
    w.height = 240;
    return w;
  }

  std::map<std::string, std::function<void(Call)>> commands_;
  std::atomic<int> calls_{0};
  GioUrlOpener urls_;  // the desktop's browser, as the program has it
};

TEST_F(BridgeTest, CallsResolveWithTheValueAndRejectWithTheBareErrorText) {
  commands_["echo"] = [](Call c) { c.respond(JsonValue(c.args)); };
  commands_["fail"] = [](Call c) { c.respond(std::unexpected(std::string("NOT_SIGNED_IN"))); };
  commands_["label"] = [](Call c) { c.respond(JsonValue(c.ctx.window_label)); };
  // Answers from a detached thread, so the responder has to work off the main thread. The test
  // awaits this answer before it ends.
  commands_["later"] = [](Call c) {
    std::thread([c = std::move(c)] { c.respond(JsonValue("from a worker")); }).detach();
  };
  run_app({window("main")}, [](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    EXPECT_EQ(run_js(view, "return await t.invoke('echo', {a: [1, 'x', null]});"),
              json::parse(R"({"a":[1,"x",null]})"));
    EXPECT_EQ(run_js(view, "return await t.invoke('fail');"), json({{"thrown", "NOT_SIGNED_IN"}}));
    // No handler is registered under x, so the text comes from the fallback in run_app.
    EXPECT_EQ(run_js(view, "return await t.invoke('x');"),
              json({{"thrown", "Command x not found"}}));
    EXPECT_EQ(run_js(view, "return await t.invoke('label');"), "main");
    EXPECT_EQ(run_js(view, "return await t.invoke('later');"), "from a worker");
  });
}

// Answers past the inline limit reach the page in parts pushed before the
// reply; the page reads them exactly as JSON.parse reads the value's text.
TEST_F(BridgeTest, LargeAnswersArriveWholeAndReadAsJsonWould) {
  // Thirty items of 100,000 characters each make an answer of about 3 MB. The text field mixes
  // multi-byte characters, a line separator, quotes and script-like endings, which would be
  // damaged by a cut inside a character or by pasting the text into a script.
  json items = json::array();
  for (int i = 0; i < 30; ++i)
    items.push_back({{"id", i},
                     {"text", "é 🙂 \u2028 \" \\ </script> ]); alert(1); (["},
                     {"blob", std::string(100000, static_cast<char>('A' + i % 26))}});
  // JSON.parse makes __proto__ an ordinary own property, while the same text read as an object
  // literal would set the prototype. The plain and own checks in the page tell the two apart.
  items[7]["__proto__"] = {{"polluted", true}};
  // The last character takes two bytes in UTF-8, so the text is 3,000,002 bytes long but has a
  // length of 3,000,001 in the page. A count of bytes, or a lost tail, would show.
  const std::string image = std::string(3'000'000, 'Q') + "é";
  commands_["list"] = [&items](Call c) { c.respond(JsonValue::parse(items.dump())); };
  commands_["image"] = [&image](Call c) { c.respond(JsonValue(image)); };
  run_app({window("main")}, [&](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    // Both calls are under way at once, so the parts of one answer must not end up in the other.
    const json result = run_js(view, R"(
      const [list, image] = await Promise.all([t.invoke('list'), t.invoke('image')]);
      return {
        list: JSON.stringify(list),
        plain: list.every((item) => Object.getPrototypeOf(item) === Object.prototype),
        own: Object.hasOwn(list[7], '__proto__'),
        image: image.length,
        end: image.slice(-1),
      };
    )");
    // Stops here if the script failed, because reading a missing key of a const json object is
    // undefined. The dump is cut to 300 characters as a full one could run to megabytes.
    ASSERT_TRUE(result.contains("list")) << result.dump().substr(0, 300);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both values. The order of keys
    // within an object plays no part in the comparison.
    EXPECT_TRUE(json::parse(result["list"].get<std::string>()) == items);
    EXPECT_EQ(result["plain"], true);
    EXPECT_EQ(result["own"], true);
    EXPECT_EQ(result["image"], 3'000'001);
    EXPECT_EQ(result["end"], "é");
  });
}

// Items larger than a part, and events of every size: what goes as data and
// what goes as a script reaches the page whole and in the order it was sent.
TEST_F(BridgeTest, LargeAndSmallPushesArriveWholeAndInTheOrderSent) {
  // The crops are 1,200,000, 1,200,001 and 1,200,002 characters long and use the letters A, B and
  // C, so a part that is lost, repeated or put in the wrong item changes the result.
  json items = json::array();
  for (int i = 0; i < 3; ++i)
    items.push_back({{"id", i},
                     {"title", "main.cpp \u2014 caf\u00e9 \U0001F642 </script>"},
                     {"crop", std::string(1'200'000 + i, static_cast<char>('A' + i))}});
  items[1]["__proto__"] = {{"polluted", true}};
  commands_["list"] = [&items](Call c) { c.respond(JsonValue::parse(items.dump())); };
  run_app({window("main")}, [&](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    const json result = run_js(view, R"(
      const list = await t.invoke('list');
      return {
        list: JSON.stringify(list),
        plain: list.every((item) => Object.getPrototypeOf(item) === Object.prototype),
      };
    )");
    ASSERT_TRUE(result.contains("list")) << result.dump().substr(0, 300);
    EXPECT_TRUE(json::parse(result["list"].get<std::string>()) == items);
    EXPECT_EQ(result["plain"], true);

    // Awaiting listen makes sure the listener is registered before the first event goes out. The
    // function that stops it cannot cross as JSON, so it stays in window.stop and a plain word is
    // returned.
    ASSERT_EQ(run_js(view, R"(
      window.stop = await t.listen('seq', (e) => t.events.push(e.payload));
      return 'listening';
    )"),
              "listening");
    // Small and large in turn: a push over a main-loop turn's share waits for
    // a turn of its own, so the two ways alternate.
    std::vector<json> sent;
    // Even numbers carry a single character and odd ones 1.5 million, giving three small and three
    // large events. The loop does not turn between these calls, so all six are handed over before
    // any later turn can deliver them.
    for (int i = 0; i < 6; ++i) {
      sent.push_back(
          {{"n", i}, {"pad", i % 2 ? std::string(1'500'000, 'x') + "\u00e9" : "\u00e9"}});
      ASSERT_TRUE(app.emit("seq", sent.back().dump()));
    }
    // Only the count is fetched while waiting. The payloads, about 4.5 MB together, are read once
    // at the end.
    ASSERT_TRUE(spin_until([&] { return run_js(view, "return t.events.length;") == 6; }));
    EXPECT_TRUE(run_js(view, "return t.events;") == json(sent));
  });
}

// Channel messages sent from the main thread and from a worker, then the answer.
class ChannelOrder : public BridgeTest, public ::testing::WithParamInterface<bool> {};

// The page counts its messages as soon as the answer arrives, with no further wait, so all 1000
// must have been handled by then. Message i has to be at position i.
TEST_P(ChannelOrder, AThousandMessagesArriveInOrderBeforeTheAnswer) {
  const bool from_worker = GetParam();
  commands_["burst"] = [from_worker](Call c) {
    auto body = [c = std::move(c)] {
      // A Channel among the arguments arrives as an object whose marker key holds a number, and
      // open_channel turns that number into something native code can send through.
      auto channel = c.ctx.open_channel(c.args["onEvent"][kChannelMarkerKey].get<uint64_t>());
      const int n = c.args["n"].get<int>();
      for (int i = 0; i < n; ++i) channel->send(json{{"i", i}}.dump());
      // Sent after the last message from the same thread, which is the order the page must see.
      c.respond(JsonValue("done"));
    };
    if (from_worker) {
      // The handler returns at once and the burst runs beside the main loop, whereas the direct
      // call below sends everything before the handler returns.
      std::thread(std::move(body)).detach();
    } else {
      body();
    }
  };
  run_app({window("main")}, [](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    const json result = run_js(view, R"(
      const got = [];
      const channel = new t.Channel((m) => got.push(m.i));
      const answer = await t.invoke('burst', {n: 1000, onEvent: channel});
      return {answer, count: got.length, ordered: got.every((v, i) => v === i)};
    )");
    EXPECT_EQ(result, json({{"answer", "done"}, {"count", 1000}, {"ordered", true}}));
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, ChannelOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "worker" : "main_thread"; });

TEST_F(BridgeTest, TextThatLooksLikeScriptCrossesAsDataAndNeverRuns) {
  // Each attempt stores its own number in window.__pwned, so a failure tells which one ran: 1
  // closes a string, 2 closes a script element and 3 closes an argument list. Numbers 4 and 5
  // below are sent raw, as a channel message and as an event.
  const std::string hostile =
      "\"); window.__pwned = 1; (\" </script><script>window.__pwned=2</script>"
      "\u2028\u2029 ]); window.__pwned = 3; ([";
  commands_["hostile"] = [hostile](Call c) {
    auto channel = c.ctx.open_channel(c.args["onEvent"][kChannelMarkerKey].get<uint64_t>());
    channel->send(json(hostile).dump());
    c.respond(JsonValue(hostile));
  };
  // A message that is not JSON is refused rather than spliced into the push script.
  commands_["not_json"] = [](Call c) {
    // What send returns becomes the answer, so the page receives false when the message was
    // refused.
    auto channel = c.ctx.open_channel(c.args["onEvent"][kChannelMarkerKey].get<uint64_t>());
    c.respond(JsonValue(channel->send("1]); window.__pwned = 4; ([")));
  };
  run_app({window("main")}, [&](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    // The same text must come back unchanged by both routes, once as the answer and once as the
    // only channel message.
    EXPECT_EQ(run_js(view, R"(
      const got = [];
      const answer = await t.invoke('hostile', {onEvent: new t.Channel((m) => got.push(m))});
      return [answer, got];
    )"),
              json::array({hostile, json::array({hostile})}));
    EXPECT_EQ(run_js(view, "return await t.invoke('not_json', {onEvent: new t.Channel()});"),
              false);
    EXPECT_EQ(app.emit("hostile", "1]); window.__pwned = 5; (["), false);
    EXPECT_EQ(run_js(view, "return window.__pwned ?? null;"), nullptr);
  });
}

TEST_F(BridgeTest, EventsReachListenersAndTheCapabilityTableDecidesWhoMayListen) {
  run_app({window("main"), window("image_viewer")}, [](Application& app) {
    WebKitWebView* main = web_view(app, "main");
    WebKitWebView* viewer = web_view(app, "image_viewer");
    ASSERT_TRUE(page_ready(main));
    ASSERT_TRUE(page_ready(viewer));
    // The same call succeeds in the main window just below, so it is the window's label that
    // decides.
    EXPECT_EQ(run_js(viewer, "return await t.listen('ping', () => {});"),
              json({{"thrown", "Command plugin:event|listen not allowed"}}));
    ASSERT_EQ(run_js(main, R"(
      window.stop = await t.listen('ping', (e) => t.events.push(e.payload));
      return 'listening';
    )"),
              "listening");
    // From native code on the main thread and from a worker, and from the page.
    EXPECT_TRUE(app.emit("ping", R"({"from":"main thread"})"));
    // The join comes before the page emits, which fixes the worker's event in second place. The
    // loop does not turn meanwhile, so emitting through the remote must not wait for the main
    // thread.
    std::thread([remote = app.remote()] { remote->emit("ping", R"({"from":"worker"})"); }).join();
    EXPECT_EQ(run_js(main, "await t.emit('ping', {from: 'page'}); return true;"), true);
    EXPECT_EQ(run_js(main, "await t.emitTo('main', 'ping', {from: 'page to main'}); return true;"),
              true);
    // Nothing listens for this name, so its payload must never be counted. The check for 4 after
    // unlisten covers this event too.
    EXPECT_TRUE(app.emit("other", "1"));
    ASSERT_TRUE(spin_until([&] { return run_js(main, "return t.events.length;") == 4; }));
    EXPECT_EQ(run_js(main, "return t.events;"), json::parse(R"([{"from":"main thread"},
      {"from":"worker"},{"from":"page"},{"from":"page to main"}])"));
    // After unlisten nothing more arrives.
    EXPECT_EQ(run_js(main, "await window.stop(); return true;"), true);
    EXPECT_TRUE(app.emit("ping", "2"));
    // An event that does not arrive leaves nothing to wait for, so the page is given 200 ms in
    // which a stray one could come.
    EXPECT_EQ(run_js(main, "await new Promise((r) => setTimeout(r, 200)); return t.events.length;"),
              4);
    // No window may close itself through the framework.
    EXPECT_EQ(run_js(main, "return await t.invoke('plugin:window|close');"),
              json({{"thrown", "Command plugin:window|close not allowed"}}));
    EXPECT_TRUE(app.has_window("main"));
  });
}

TEST_F(BridgeTest, APageFromAnotherOriginCannotCallAnything) {
  test::HttpServer server(R"(<!doctype html><html><body>outside</body></html>)");
  commands_["echo"] = [](Call c) { c.respond(JsonValue(c.args)); };
  run_app({window("main", server.url("/outside.html"))}, [this](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    // The outside page has no bridge modules and never sets window.t, so its text is awaited
    // instead of page_ready.
    ASSERT_TRUE(spin_until([&] {
      return run_js(view, "return document.body && document.body.textContent;") == "outside";
    }));
    // Posts straight to the native message handler, as a page without core.js still could. The
    // table lets the main window listen to events, so the refusal of the second command must come
    // from the page's origin.
    const json result = run_js(view, R"(
      const out = [];
      for (const cmd of ['echo', 'plugin:event|listen']) {
        try {
          await window.webkit.messageHandlers.qv.postMessage(JSON.stringify({cmd, args: {event: 'x'}}));
          out.push('answered');
        } catch (e) {
          out.push('refused');
        }
      }
      return out;
    )");
    EXPECT_EQ(result, json::array({"refused", "refused"}));
    // The refusal happened before the command handler, not after it had already done the work.
    EXPECT_EQ(calls_.load(), 0);
  });
}

TEST_F(BridgeTest, PagesNeverLeaveTheAppOriginNorOpenWindows) {
  test::HttpServer server(R"(<!doctype html><html><body>outside</body></html>)");
  run_app({window("main")}, [&](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    // Three ways out are tried in turn: navigating the page, opening a window and embedding a
    // frame. Their results are ignored, since what counts is the state afterwards.
    run_js(view, "location.href = '" + server.url("/away") + "'; return true;");
    run_js(view, "window.open('" + server.url("/popup") + "'); return true;");
    run_js(view, R"(
      const frame = document.createElement('iframe');
      frame.src = ')" +
                     server.url("/frame") + R"(';
      document.body.appendChild(frame);
      return true;)");
    // The condition never holds, so this simply runs the loop for 1.5 seconds and gives a wrongly
    // allowed request time to reach the server.
    spin_until([] { return false; }, 1500ms);
    EXPECT_EQ(run_js(view, "return location.href;"), "qvapp://localhost/index.html");
    // Stronger than the unchanged address: not even the frame or the popup caused a request.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
  });
}

TEST_F(BridgeTest, TheAppOriginAnswersWithItsContentTypeAndStatus) {
  run_app({window("main")}, [](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    // The requests go through fetch because it resolves on an error status instead of throwing, so
    // the 500 can be read.
    EXPECT_EQ(run_js(view, R"(
      const script = await fetch('/core.js');
      const broken = await fetch('/broken');
      return [script.status, script.headers.get('content-type'), broken.status];
    )"),
              json::array({200, "text/javascript", 500}));
  });
}

TEST_F(BridgeTest, AChannelOfAPageThatWasReplacedReportsItGone) {
  // Declared outside run_app so that the channel outlives both the call that opened it and the
  // page it belongs to.
  std::shared_ptr<Channel> kept;
  commands_["keep"] = [&kept](Call c) {
    kept = c.ctx.open_channel(c.args["onEvent"][kChannelMarkerKey].get<uint64_t>());
    // Answering with the result of the first send proves that the channel worked before the
    // reload, so the later false means it has gone.
    c.respond(JsonValue(kept->send("1")));
  };
  run_app({window("main")}, [&](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    EXPECT_EQ(run_js(view, "return await t.invoke('keep', {onEvent: new t.Channel()});"), true);
    webkit_web_view_reload(view);
    // The end of loading is not enough by itself, so page_ready then waits until the modules have
    // run. The window is the same one, yet the old channel must not reach its new page.
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }));
    ASSERT_TRUE(page_ready(view));
    EXPECT_FALSE(kept->send("2"));
  });
}

// The user's browser: an https handler that notes each URL it is given.
class FakeBrowser {
 public:
  // Sets up what GIO consults to open a URL: a desktop entry and a default handler for http and
  // https. Both XDG variables must be set, because a path cannot be made from a null pointer, and
  // the object must exist before the first click.
  FakeBrowser() {
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    opened_ = data / "opened.txt";
    const auto script = data / "fake-browser.sh";
    // Appends one line per start, so a URL opened twice leaves two lines and fails an exact
    // comparison.
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened_.string() + "\n");
    // The desktop entry starts the script directly, which needs the execute permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data / "applications");
    write(data / "applications" / "qvtest-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    std::filesystem::create_directories(config);
    write(config / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=qvtest-browser.desktop\n"
          "x-scheme-handler/https=qvtest-browser.desktop\n");
  }
  // Gives an empty string while the file does not exist yet, so it can be polled until the browser
  // has been started.
  std::string opened() const {
    std::ifstream in(opened_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // next step uses it. The parent directory must already exist.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path opened_;
};

// A real click (through the X server) in the middle of the window.
void click(Application& app, const std::string& label) {
  // A widget has no GDK window until it has been realised. A failed ASSERT here leaves only this
  // function, and the calling test goes on.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window(app, label)));
  ASSERT_NE(window, nullptr);
  const auto xid = gdk_x11_window_get_xid(window);
  test::Process::Options o;
  // The point 40, 40 is counted from the window's top left corner. The link fills the page, so any
  // point inside the page hits it.
  o.argv = {"xdotool", "mousemove", "--window", std::to_string(xid), "40", "40", "click", "1"};
  o.env = test::current_env();
  test::Process xdotool(o);
  // The loop keeps turning while the tool runs, so the windows can handle their events. The effect
  // of the click may still come after this returns.
  ASSERT_TRUE(spin_until([&] { return !xdotool.running(); }));
}

TEST_F(BridgeTest, AClickOnALinkMarkedBlankOpensTheBrowserWhereTheTableAllowsIt) {
  FakeBrowser browser;
  // Side by side: without a window manager each window stays where it is put.
  auto at = [](WindowOptions w, int x) {
    w.x = x;
    w.y = 0;
    return w;
  };
  // Each window is 320 wide, so they cover 0 to 320, 340 to 660 and 680 to 1000. They do not
  // overlap and all fit on the desktop's 1024, so each click lands on the window it is meant for.
  run_app(
      {at(window("main", "blank_link.html"), 0), at(window("image_viewer", "blank_link.html"), 340),
       at(window("overlay", "plain_link.html"), 680)},
      [&](Application& app) {
        // The link pages load no bridge modules, so the document's own state is awaited here.
        for (const char* label : {"main", "image_viewer", "overlay"}) {
          ASSERT_TRUE(spin_until([&] {
            return run_js(web_view(app, label), "return document.readyState;") == "complete";
          }));
        }
        click(app, "image_viewer");  // granted no link opening
        click(app, "overlay");       // a plain link never leaves the page
        click(app, "main");
        EXPECT_TRUE(spin_until([&] { return !browser.opened().empty(); }));
        // The allowed click comes last, and this extra second leaves time for a late or second
        // opening before the exact comparison.
        spin_until([] { return false; }, 1s);
        EXPECT_EQ(browser.opened(), "https://example.com/outside\n");
        EXPECT_EQ(run_js(web_view(app, "overlay"), "return location.pathname;"),
                  "/plain_link.html");
        EXPECT_EQ(app.window_labels().size(), 3u);
      });
}

TEST_F(BridgeTest, TheFileDialogAnswersThePathOrNull) {
  // The file has to exist for the chooser to select it, and its md ending is among the extensions
  // the page's filter accepts.
  const std::filesystem::path chosen = std::filesystem::path(std::getenv("HOME")) / "notes.md";
  std::ofstream(chosen) << "notes";
  run_app({window("main"), window("overlay")}, [&](Application& app) {
    WebKitWebView* main = web_view(app, "main");
    ASSERT_TRUE(page_ready(main));
    ASSERT_TRUE(page_ready(web_view(app, "overlay")));
    EXPECT_EQ(run_js(web_view(app, "overlay"), "return await t.invoke('plugin:dialog|open', {});"),
              json({{"thrown", "Command plugin:dialog|open not allowed"}}));
    // Answers the dialog the way a user would, once it is up.
    const auto answer = [](std::optional<std::filesystem::path> file) {
      // Nothing hands the test the dialog, so it is looked for among GTK's top-level windows until
      // a visible one appears.
      GtkWidget* dialog = nullptr;
      spin_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
        }
        // Only the list belongs to the caller. The windows in it carry no extra reference.
        g_list_free(windows);
        return dialog != nullptr;
      });
      // If no dialog came up in time there is nothing to answer, and the comparison of
      // window.answer in the caller then fails.
      if (!dialog) return;
      if (!file) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
      }
      // The chooser loads its folder in the background and only takes
      // "Open" once the file is selected; ask again until it has closed.
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), file->c_str());
      // Setting the name takes effect later, so this waits until the chooser itself reports the
      // wanted path. The string it returns must be freed each time.
      spin_until([&] {
        char* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        const bool ready = selected && *file == selected;
        g_free(selected);
        return ready;
      });
      // Accepting may destroy the dialog. The extra reference keeps the pointer valid for the
      // visibility checks that follow.
      g_object_ref(dialog);
      spin_until([&] {
        if (!gtk_widget_get_visible(dialog)) return true;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        // Lets the loop work on the response for 200 ms before looking again, so that the button
        // is not pressed on every turn.
        spin_until([] { return false; }, 200ms);
        return !gtk_widget_get_visible(dialog);
      });
      g_object_unref(dialog);
    };
    // The promise is stored and not awaited. run_js would otherwise wait for an answer that only
    // the code after it can give.
    const std::string open = R"(
      window.answer = t.invoke('plugin:dialog|open', {options: {multiple: false, directory: false,
        filters: [{name: 'Document', extensions: ['pdf', 'txt', 'md']}]}});
      return true;)";
    ASSERT_EQ(run_js(main, open), true);
    answer(chosen);
    EXPECT_EQ(run_js(main, "return await window.answer;"), chosen.string());
    // A second round on the same page, this time cancelled: the promise must resolve to null and
    // not reject.
    ASSERT_EQ(run_js(main, open), true);
    answer(std::nullopt);
    EXPECT_EQ(run_js(main, "return await window.answer;"), nullptr);
  });
}

TEST_F(BridgeTest, ScriptDialogsShowNothingAndNeverHoldThePage) {
  run_app({window("main"), window("overlay")}, [](Application& app) {
    for (const char* label : {"main", "overlay"}) {
      WebKitWebView* view = web_view(app, label);
      ASSERT_TRUE(page_ready(view));
      // A dialog on the screen would hold the script until someone closed it.
      EXPECT_EQ(run_js(view, "alert('hello'); return [confirm('sure?'), prompt('name?', 'x')];"),
                json::array({false, nullptr}))
          << label;
      // Exactly the two application windows should be visible, so a dialog left on the screen
      // would make the count three.
      GList* windows = gtk_window_list_toplevels();
      int shown = 0;
      // The warm view's offscreen window is never on the screen.
      for (GList* w = windows; w; w = w->next)
        shown += gtk_widget_get_visible(GTK_WIDGET(w->data)) && !GTK_IS_OFFSCREEN_WINDOW(w->data);
      g_list_free(windows);
      EXPECT_EQ(shown, 2) << label;
    }
  });
}

// A hidden window's page starts in its window's size rather than in none: once
// shown, it is not laid out and painted whole once more.
TEST_F(BridgeTest, AHiddenWindowsPageStartsAtItsWindowsSize) {
  // Built by window(), so its size is the 320 by 240 that the page must report although the window
  // is never shown.
  WindowOptions hidden = window("hidden");
  hidden.visible = false;
  run_app({hidden}, [](Application& app) {
    WebKitWebView* view = web_view(app, "hidden");
    ASSERT_TRUE(page_ready(view));
    EXPECT_EQ(run_js(view, "return [innerWidth, innerHeight];"), json::array({320, 240}));
  });
}

// Each test case runs in a process of its own, so the locale can be set here.
TEST_F(BridgeTest, PagesSeeTheLocalesLanguage) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "pt_BR.UTF-8", 1);
  // LC_ALL and LC_MESSAGES take precedence over LANG, which is why they are cleared first. The
  // environment has to be settled before the application starts.
  run_app({window("main")}, [](Application& app) {
    WebKitWebView* view = web_view(app, "main");
    ASSERT_TRUE(page_ready(view));
    // The locale pt_BR.UTF-8 becomes the language tag pt-BR. Lowering the case keeps the test from
    // depending on how the tag is capitalised.
    EXPECT_EQ(run_js(view, "return navigator.language.toLowerCase();"), "pt-br");
  });
}

TEST_F(BridgeTest, RunOnMainCarriesWorkFromAWorkerToTheLoop) {
  run_app({}, [](Application&) {
    std::atomic<bool> ran_on_main{false};
    const auto main_id = std::this_thread::get_id();
    // The thread is joined while the loop stands still, so run_on_main must queue the work and
    // return. If it waited for the work to finish, this would deadlock.
    std::thread([&] {
      run_on_main([&] { ran_on_main = std::this_thread::get_id() == main_id; });
    }).join();
    // The queued work runs only inside this wait, on the thread that turns the loop, and the
    // locals it refers to are still alive then.
    EXPECT_TRUE(spin_until([&] { return ran_on_main.load(); }));
  });
}

}  // namespace
}  // namespace qv::fw
