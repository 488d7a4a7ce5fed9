/*
 * Checks how a named call with JSON arguments becomes one answer, mostly on small command tables
 * built inside each test. A call goes through dispatch_command to a synchronous body, which
 * answers before the dispatch returns, or to a TaskPool worker, which answers later through the
 * responder. Answers gathers those results under a lock and Gate holds tasks back, so that the
 * order of events is set by the tests and not by timing. The last test leaves the dispatcher out
 * and checks how a channel argument is opened.
 */
#include "lib/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "lib/command_args.h"
#include "support/fakes.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Collects answers from any thread; each answer as "ok:<json>" or "err:<text>".
class Answers {
 public:
  // The returned responder keeps a pointer to this object, so the object must live until the last
  // answer has arrived. The tag is put before the answer to tell calls apart, as in "quick
  // ok:true".
  Responder responder(std::string tag = "") {
    return [this, tag](CommandResult result) {
      std::lock_guard lock(mutex_);
      answers_.push_back(tag + (result ? "ok:" + result->dump() : "err:" + result.error()));
      // Notified with the lock still held: a waiter cannot return, and the test cannot destroy
      // this object, until notify_all is done.
      changed_.notify_all();
    };
  }
  // Returns true as soon as at least `count` answers are in, false once the limit has passed. More
  // answers than asked for also count as success, so tests compare the whole list afterwards.
  bool wait_for_count(size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }
  // Hands out a copy taken under the lock, as workers may still be adding answers.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

// A gate that tasks wait on until the test opens it (bounded, so a fault cannot hang the run).
class Gate {
 public:
  // The gate stays open for good: a task that comes to wait() later passes straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false when the limit passes with the gate still shut, so that a task can report this
  // instead of blocking on.
  bool wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Near misses in case, in spaces and in the missing underscore, and the empty name, must each be
// refused with the name repeated as it was given.
TEST(Dispatcher, NamesMatchByteExactAndUnknownNamesRunNothing) {
  std::atomic<int> runs = 0;
  CommandTable table;
  table.add_async("get_history", [&](const CallArgs&, const CallContext&) -> CommandResult {
    ++runs;
    return JsonValue::array();
  });
  TaskPool pool;
  for (std::string name : {"get_History", "get_history ", "gethistory", " get_history", ""}) {
    Answers answers;
    // The responder is used without any wait, so the check below holds only if the refusal comes
    // on this thread.
    dispatch_command(table, pool, name, "{}", {}, answers.responder());
    // Refused inside the dispatch itself, before it returns.
    EXPECT_EQ(answers.all(), std::vector<std::string>{"err:Command " + name + " not found"});
  }
  // A long name is repeated only as far as its first 1,000 characters.
  Answers long_name;
  // A name of 10 MiB: the answer must not carry it all back to the caller.
  dispatch_command(table, pool, std::string(size_t{10} << 20, 'c'), "{}", {},
                   long_name.responder());
  // 1,000 times the letter c, then one ellipsis character to show the cut.
  EXPECT_EQ(long_name.all(),
            std::vector<std::string>{"err:Command " + std::string(1000, 'c') + "\u2026 not found"});
  Answers answers;
  dispatch_command(table, pool, "get_history", "{}", {}, answers.responder());
  // This command is asynchronous, so its answer comes from a worker and has to be waited for.
  ASSERT_TRUE(answers.wait_for_count(1));
  EXPECT_EQ(answers.all(), std::vector<std::string>{"ok:[]"});
  // Just the correctly spelled call ran the body. The counter is raised before the body returns,
  // so it is settled once the answer is in.
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, IsDevBuildAnswersFalseInsideTheDispatch) {
  Answers answers;
  // This form takes no table and no pool. The answer is read straight after the call, so it must
  // have been given before the dispatch returned.
  dispatch_command("is_dev_build", "{}", {}, answers.responder());
  EXPECT_EQ(answers.all(), std::vector<std::string>{"ok:false"});
  EXPECT_NE(command_table().find("is_dev_build"), nullptr);
  EXPECT_EQ(command_table().find("is_dev_build")->kind, CommandKind::kSynchronous);
}

// Runs the same body as a synchronous and as an asynchronous command, so both paths must give the
// same error texts. The counter shows whether the body got past its arguments.
TEST(Dispatcher, ArgumentFaultsAreAnsweredBeforeTheBody) {
  std::atomic<int> runs = 0;
  CommandTable table;
  // Reads "path" (text), then "hidden" (boolean), in that order.
  auto wrapper = [&](const CallArgs& args, const CallContext&) -> CommandResult {
    // The order of reading decides which fault is reported: with {"path":5,"hidden":"true"} both
    // are wrong, but the answer names `path`.
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto hidden = args.boolean("hidden");
    if (!hidden) return std::unexpected(hidden.error());
    // Reached only when both arguments were read without a fault.
    ++runs;
    return JsonValue(*path);
  };
  table.add_sync("take_sync", wrapper);
  table.add_async("take_async", wrapper);

  struct Case {
    const char* args;
    const char* answer;  // with <cmd> for the command's name
  };
  const Case cases[] = {
      {R"({"path":"a","hidden":true})", "ok:\"a\""},
      {R"({})", "err:command <cmd> missing required key path"},
      {R"({"hidden":true})", "err:command <cmd> missing required key path"},
      {R"({"path":"a"})", "err:command <cmd> missing required key hidden"},
      {R"({"path":5,"hidden":"true"})",
       "err:invalid args `path` for command `<cmd>`: invalid type: integer `5`, expected a string"},
      {R"({"path":null,"hidden":true})",
       "err:invalid args `path` for command `<cmd>`: invalid type: null, expected a string"},
      {R"({"path":"a","hidden":"true"})",
       "err:invalid args `hidden` for command `<cmd>`: invalid type: string \"true\", expected a "
       "boolean"},
      // A repeated key counts with its later value.
      {R"({"path":1,"path":"b","hidden":false})", "ok:\"b\""},
      // Arguments that are not an object: every key is missing.
      {R"([])", "err:command <cmd> missing required key path"},
      {R"(not json)", "err:command <cmd> missing required key path"},
      {"", "err:command <cmd> missing required key path"},
  };
  TaskPool pool;
  for (std::string command : {"take_sync", "take_async"}) {
    for (const Case& c : cases) {
      // Set back for each case, so that the check below counts this call alone.
      runs = 0;
      Answers answers;
      dispatch_command(table, pool, command, c.args, {}, answers.responder());
      ASSERT_TRUE(answers.wait_for_count(1)) << c.args;
      std::string expected = c.answer;
      // Puts the real name in place of the five characters <cmd>. Answers without the mark, such
      // as ok:"a", stay as they are.
      if (auto at = expected.find("<cmd>"); at != std::string::npos) {
        expected.replace(at, 5, command);
      }
      EXPECT_EQ(answers.all(), std::vector<std::string>{expected}) << command << " " << c.args;
      // A good call runs the body once; a refused one must leave the counter at 0.
      EXPECT_EQ(runs, expected.starts_with("ok:") ? 1 : 0) << command << " " << c.args;
    }
  }
}

// The first call cannot finish until the second has answered, so the answers must arrive in the
// reverse of the order of the calls.
TEST(Dispatcher, AsynchronousCallsAnswerInTheOrderTheyFinish) {
  // Declared ahead of the table and the pool, as the task refers to it from a worker thread.
  Gate second_done;
  CommandTable table;
  table.add_async("slow", [&](const CallArgs&, const CallContext&) -> CommandResult {
    // If the gate never opens, this answers with an error after five seconds and the comparison at
    // the end fails, rather than the test hanging.
    if (!second_done.wait()) return std::unexpected("second call never finished");
    return JsonValue("slow");
  });
  table.add_async("fast", [&](const CallArgs&, const CallContext&) -> CommandResult {
    return JsonValue("fast");
  });
  TaskPool pool;
  Answers answers;
  dispatch_command(table, pool, "slow", "{}", {}, answers.responder());
  dispatch_command(table, pool, "fast", "{}", {}, answers.responder());
  // The one answer so far must be that of "fast", because "slow" still waits at the gate, which
  // opens on the next line.
  ASSERT_TRUE(answers.wait_for_count(1));
  second_done.open();
  ASSERT_TRUE(answers.wait_for_count(2));
  EXPECT_EQ(answers.all(), (std::vector<std::string>{"ok:\"fast\"", "ok:\"slow\""}));
}

// Holds a worker inside a task and checks that a synchronous command still answers at once on the
// calling thread.
TEST(Dispatcher, SynchronousCallAnswersWhileAnAsynchronousOneIsBlocked) {
  Gate release;
  Gate started;
  CommandTable table;
  table.add_async("blocked", [&](const CallArgs&, const CallContext&) -> CommandResult {
    started.open();
    release.wait();
    return JsonValue(nullptr);
  });
  table.add_sync("quick", [](const CallArgs&, const CallContext&) -> CommandResult {
    return JsonValue(true);
  });
  TaskPool pool;
  Answers answers;
  dispatch_command(table, pool, "blocked", "{}", {}, answers.responder("blocked "));
  // Without this wait the quick call could be made before the blocked task had begun, and the test
  // would show nothing.
  ASSERT_TRUE(started.wait());
  dispatch_command(table, pool, "quick", "{}", {}, answers.responder("quick "));
  // Read without waiting: the quick answer is there on return, and the blocked one cannot be, as
  // its gate is still shut.
  EXPECT_EQ(answers.all(), std::vector<std::string>{"quick ok:true"});
  release.open();
  ASSERT_TRUE(answers.wait_for_count(2));
  EXPECT_EQ(answers.all().back(), "blocked ok:null");
}

TEST(Dispatcher, ManyBlockedTasksRunSideBySide) {
  // Every task waits until all have started: a pool that holds one back never finishes.
  constexpr int kTasks = 24;
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  CommandTable table;
  table.add_async("wait_for_all", [&](const CallArgs&, const CallContext&) -> CommandResult {
    // The wait below gives up this lock while it sleeps, which lets the other tasks in to count
    // themselves.
    std::unique_lock lock(mutex);
    ++started;
    all_started.notify_all();
    // The 24th task finds the count complete and wakes the rest. If one is held back, the others
    // give up after five seconds and answer false.
    bool ok = all_started.wait_for(lock, 5s, [&] { return started == kTasks; });
    return JsonValue(ok);
  });
  TaskPool pool;
  Answers answers;
  for (int i = 0; i < kTasks; ++i) {
    dispatch_command(table, pool, "wait_for_all", "{}", {}, answers.responder());
  }
  // Longer than the five seconds a task may wait, so tasks that gave up can still deliver their
  // false answers for the comparison below.
  ASSERT_TRUE(answers.wait_for_count(kTasks, 10s));
  EXPECT_EQ(answers.all(), std::vector<std::string>(kTasks, "ok:true"));
}

// An exception leaving a command body must become an error answer that holds the command's name
// and the exception's text, on the calling thread as well as on a worker.
TEST(Dispatcher, EveryCallIsAnsweredOnceEvenWhenTheWrapperThrows) {
  CommandTable table;
  auto throwing = [](const CallArgs&, const CallContext&) -> CommandResult {
    throw std::runtime_error("broken");
  };
  table.add_sync("throws_sync", throwing);
  table.add_async("throws_async", throwing);
  TaskPool pool;
  for (std::string name : {"throws_sync", "throws_async"}) {
    Answers answers;
    dispatch_command(table, pool, name, "{}", {}, answers.responder());
    ASSERT_TRUE(answers.wait_for_count(1));
    std::this_thread::sleep_for(20ms);  // room for a wrong second answer
    EXPECT_EQ(answers.all(), std::vector<std::string>{"err:Command " + name + " failed: broken"});
  }
}

TEST(Dispatcher, TheCallersWindowAndHandlesReachTheCommand) {
  test::FakeAppHandle app;
  // A null pointer will do, since the command compares it and never reads through it.
  AppState* const state = nullptr;
  CommandTable table;
  table.add_async("who", [&](const CallArgs&, const CallContext& ctx) -> CommandResult {
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a lambda
    // that returns a CommandResult.
    EXPECT_EQ(ctx.app, &app);
    EXPECT_EQ(ctx.state, state);
    return JsonValue(ctx.window_label);
  });
  TaskPool pool;
  Answers answers;
  dispatch_command(table, pool, "who", "{}", CallContext{"overlay", state, &app, {}},
                   answers.responder());
  ASSERT_TRUE(answers.wait_for_count(1));
  EXPECT_EQ(answers.all(), std::vector<std::string>{"ok:\"overlay\""});
}

// Both kinds share one set of names, so a synchronous "x" also bars an asynchronous "x".
TEST(Dispatcher, AddingANameTwiceIsRefused) {
  CommandTable table;
  auto body = [](const CallArgs&, const CallContext&) -> CommandResult { return JsonValue(); };
  table.add_sync("x", body);
  EXPECT_THROW(table.add_async("x", body), std::logic_error);
}

TEST(ChannelArgument, OpensTheChannelTheMarkerNames) {
  auto channel = std::make_shared<test::FakeChannel>();
  CallContext ctx;
  // Knows channel 7 alone. Any other id gives null, which channel_arg must turn into an error, as
  // the case with 8 shows.
  ctx.open_channel = [&](uint64_t id) -> std::shared_ptr<Channel> {
    return id == 7 ? channel : nullptr;
  };
  // The marker is an object whose key __qv_channel__ holds the id as a number. The same id as the
  // text "7" is refused below.
  CallArgs good("analyze", R"({"onEvent":{"__qv_channel__":7}})");
  auto opened = channel_arg(good, ctx, "onEvent");
  ASSERT_TRUE(opened) << opened.error();
  // Compares addresses: the command must get the very channel that open_channel returned.
  EXPECT_EQ(opened->get(), channel.get());

  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", "command analyze missing required key onEvent"},
      {R"({"onEvent":null})",
       "invalid args `onEvent` for command `analyze`: invalid type: null, expected a channel"},
      {R"({"onEvent":{"id":7}})",
       "invalid args `onEvent` for command `analyze`: invalid type: map, expected a channel"},
      {R"({"onEvent":{"__qv_channel__":"7"}})",
       "invalid args `onEvent` for command `analyze`: invalid type: map, expected a channel"},
      {R"({"onEvent":{"__qv_channel__":8}})",
       "invalid args `onEvent` for command `analyze`: channel 8 cannot be opened"},
  };
  for (const Case& c : cases) {
    auto result = channel_arg(CallArgs("analyze", c.args), ctx, "onEvent");
    // Ends the test if a channel was opened, because the next line may read the error only when
    // there is one.
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace qv
