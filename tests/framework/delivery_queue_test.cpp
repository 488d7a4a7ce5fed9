/*
 * Exercises the queue that gathers page items and replies from posting threads and hands them to a
 * sink when flushed. The tests post first, then call flush with a recording sink; the sink and the
 * replies write into one shared log, so a single comparison covers batching, content and the order
 * of pushes against replies. The wake callback stands in for the main loop: tests count how often
 * the queue asks for a flush and then run flush themselves.
 */
#include "framework/delivery_queue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "framework/bridge_protocol.h"

namespace qv::fw {
namespace {

// Shared by reference between a sink and the replies of one test, so it has to outlive their last
// call. A sink that takes data also writes "data <view> <batch>" lines here.
struct Recorded {
  std::vector<std::string> log;  // "push <view> <script>" or "reply <envelope>"
};

// Views listed in `dead` count as gone whatever the second argument of page_alive is.
class RecordingSink : public DeliverySink {
 public:
  explicit RecordingSink(Recorded& r, std::set<uint64_t> dead = {}) : r_(r), dead_(dead) {}
  bool page_alive(uint64_t view, uint64_t) override { return !dead_.contains(view); }
  void push(uint64_t view, std::string_view script) override {
    r_.log.push_back("push " + std::to_string(view) + " " + std::string(script));
  }

 private:
  Recorded& r_;
  std::set<uint64_t> dead_;
};

class RecordingReply : public PendingReply {
 public:
  explicit RecordingReply(Recorded& r) : r_(r) {}
  void send(std::string envelope) override { r_.log.push_back("reply " + envelope); }

 private:
  Recorded& r_;
};

TEST(DeliveryQueue, OneBatchPerPageThenTheAnswers) {
  int wakes = 0;
  DeliveryQueue queue([&] { ++wakes; });
  Recorded r;
  // The reply is posted second yet must come out last, and "b" must join "a" in one push although
  // view 2 was posted to in between. Views go in the order of their first item.
  queue.post_item(1, 1, "a");
  queue.post_reply(std::make_shared<RecordingReply>(r), "A");
  queue.post_item(2, 1, "x");
  queue.post_item(1, 1, "b");
  EXPECT_EQ(wakes, 1);  // one flush asked for, however many posts
  RecordingSink sink(r);
  queue.flush(sink);
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "push 1 " + receive_script({"a", "b"}),
                       "push 2 " + receive_script({"x"}),
                       "reply A",
                   }));
  // The flush emptied the queue, so the next post has to ask for a new one; otherwise "c" would
  // wait with no wake to send it.
  queue.post_item(1, 1, "c");
  EXPECT_EQ(wakes, 2);
}

TEST(DeliveryQueue, DropsPushesForPagesThatAreGone) {
  DeliveryQueue queue([] {});
  Recorded r;
  queue.post_item(1, 1, "a");
  queue.post_item(2, 1, "b");
  queue.post_reply(std::make_shared<RecordingReply>(r), "A");
  // With view 1 gone its "a" is dropped without a push, while view 2 and the reply are served as
  // usual.
  RecordingSink sink(r, {1});
  queue.flush(sink);
  EXPECT_EQ(r.log, (std::vector<std::string>{"push 2 " + receive_script({"b"}), "reply A"}));
}

TEST(DeliveryQueue, KeepsEachSendersOrderAcrossThreads) {
  DeliveryQueue queue([] {});
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  // Each thread posts to a view of its own, numbered by t, so its order can be read from that
  // view's single push. The numbers 0 to 1999 come to 6,890 digits a view, about 55 kB for the
  // eight, which one flush has to take.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        queue.post_item(static_cast<uint64_t>(t), 1, std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  Recorded r;
  RecordingSink sink(r);
  queue.flush(sink);
  ASSERT_EQ(r.log.size(), static_cast<size_t>(kThreads));
  std::vector<std::string> expected;
  for (int i = 0; i < kEach; ++i) expected.push_back(std::to_string(i));
  // Which view comes first depends on how the threads were scheduled, so the script is searched
  // for in the entry without expecting a view number.
  for (const auto& entry : r.log)
    EXPECT_NE(entry.find(receive_script(expected)), std::string::npos);
}

// Megabytes of answer are handed over a part per main-loop turn, in order,
// the reply after its parts; the shared text goes once nothing needs it.
TEST(DeliveryQueue, HandsOverAboutAMegabyteATurnAndLetsTheSharedTextGo) {
  int wakes = 0;
  std::vector<std::shared_ptr<const std::string>> released;
  DeliveryQueue queue([&] { ++wakes; },
                      [&](std::shared_ptr<const std::string> text) { released.push_back(text); });
  const size_t half = 700 * 1024;
  auto text = std::make_shared<const std::string>(std::string(half, 'x') + std::string(half, 'y'));
  // Only the address is kept, for the comparison at the end; a second shared_ptr would keep the
  // text alive by itself.
  const std::string* shared_text = text.get();
  queue.post_item(1, 1, "a");
  queue.post_item(1, 1, "[", SharedSlice{text, 0, half}, "]");
  queue.post_item(1, 1, "[", SharedSlice{text, half, 2 * half}, "]");
  Recorded r;
  queue.post_reply(std::make_shared<RecordingReply>(r), "A");
  text.reset();
  RecordingSink sink(r);
  std::vector<size_t> per_flush;
  // Plays the main loop: one flush for each wake. The count goes down before the flush so that a
  // wake raised inside it, because something was left over, leads to another turn.
  while (wakes > 0) {
    --wakes;
    const size_t before = r.log.size();
    queue.flush(sink);
    per_flush.push_back(r.log.size() - before);
    // Let go only once its last slice is out.
    EXPECT_EQ(released.size(), per_flush.size() == 2 ? 1u : 0u);
  }
  const std::string xs(half, 'x');
  const std::string ys(half, 'y');
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "push 1 " + receive_script({"a", "[" + xs + "]"}),
                       "push 1 " + receive_script({"[" + ys + "]"}),
                       "reply A",
                   }));
  // The first turn pushes "a" and the 716,800 x's; the second pushes the y's and then sends the
  // reply, which makes two entries.
  EXPECT_EQ(per_flush, (std::vector<size_t>{1, 2}));
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].get(), shared_text);
}

// A sink whose pages take large batches as data, or not.
class DataSink : public RecordingSink {
 public:
  DataSink(Recorded& r, bool takes_data) : RecordingSink(r), r_(r), takes_data_(takes_data) {}
  // Refusing leaves no trace in the log; the queue is then expected to send the same batch through
  // push, which does.
  bool push_data(uint64_t view, std::string_view batch) override {
    if (takes_data_) r_.log.push_back("data " + std::to_string(view) + " " + std::string(batch));
    return takes_data_;
  }

 private:
  Recorded& r_;
  bool takes_data_;
};

// A batch from kDataPushBytes on goes as data (the items' JSON array, ASCII
// only) where the page takes it, else as a script; smaller ones always go as
// scripts; and across flushes the pushes keep the order of the posts.
TEST(DeliveryQueue, LargeBatchesGoAsDataWhereThePageTakesThem) {
  // The padding alone reaches the threshold, so a batch holding it is large whatever surrounds it.
  const std::string padding(kDataPushBytes, 'x');
  const std::string large = R"({"t":")" + padding + "caf\u00e9 \u2014 \U0001F642\"}";
  const std::string large_ascii = R"({"t":")" + padding + R"(caf\u00e9 \u2014 \ud83d\ude42"})";
  // Over kFlushBytes: it waits for a flush of its own, between two others.
  const std::string huge = large + std::string(kFlushBytes, ' ');
  // The added spaces are ASCII and lie outside the string literal, so they pass through the
  // escaping unchanged.
  const std::string huge_ascii = large_ascii + std::string(kFlushBytes, ' ');
  const std::string small = "{\"t\":\"caf\u00e9\"}";
  for (const bool takes_data : {true, false}) {
    DeliveryQueue queue([] {});
    Recorded r;
    queue.post_item(1, 1, small);
    queue.post_item(2, 1, large);
    queue.post_item(1, 1, small);
    queue.post_item(1, 1, huge);
    queue.post_item(1, 1, "1");
    DataSink sink(r, takes_data);
    // Turn one takes both small items and the large one, turn two the huge one alone, turn three
    // the "1". View 1 therefore gets three pushes, since batches are not merged across flushes.
    for (int turn = 0; turn < 3; ++turn) queue.flush(sink);
    std::vector<std::string> expected = {
        "push 1 " + receive_script({small, small}), "data 2 [" + large_ascii + "]",
        "data 1 [" + huge_ascii + "]", "push 1 " + receive_script({"1"})};
    if (!takes_data) {
      expected[1] = "push 2 " + receive_script({large});
      expected[2] = "push 1 " + receive_script({huge});
    }
    // The loop below indexes the log by position, so a differing size has to end the test here.
    ASSERT_EQ(r.log.size(), expected.size()) << takes_data;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(r.log[i] == expected[i])
          << takes_data << " push " << i << ": " << r.log[i].substr(0, 80);
  }
}

}  // namespace
}  // namespace qv::fw
