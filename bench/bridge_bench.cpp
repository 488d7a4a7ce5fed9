// The native side of streaming an answer: channel sends from a worker, the
// ordered queue, and the batch scripts a flush builds (no web view).

#include <benchmark/benchmark.h>

#include <thread>

#include "framework/bridge.h"
#include "framework/bridge_protocol.h"

namespace {

struct CountingSink : qv::fw::DeliverySink {
  size_t bytes = 0;
  bool page_alive(uint64_t, uint64_t) override { return true; }
  void push(uint64_t, std::string_view script) override { bytes += script.size(); }
};

// `messages` stream deltas on one channel, sent from a worker while the main
// thread flushes as a loop would.
void BM_StreamDeltas(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const std::string delta = R"({"type":"delta","text":"a few words of an answer "})";
  for (auto _ : state) {
    qv::fw::Bridge::Hooks hooks;
    hooks.wake = [] {};
    qv::fw::Bridge bridge(std::move(hooks));
    const auto page = bridge.pages().page_loaded(1);
    auto shared = bridge.shared();
    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (int i = 0; i < messages; ++i) {
        shared->queue.post_item(page.view_id, page.generation,
                                qv::fw::channel_item(1, static_cast<uint64_t>(i), delta));
      }
      done = true;
    });
    CountingSink sink;
    while (!done) bridge.flush(sink);
    worker.join();
    bridge.flush(sink);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_StreamDeltas)->Arg(1000)->Arg(100000);

// One message checked and queued through the channel the bridge hands out.
void BM_ChannelSend(benchmark::State& state) {
  qv::fw::Bridge::Hooks hooks;
  hooks.wake = [] {};
  std::shared_ptr<qv::fw::Channel> channel;
  hooks.dispatch = [&](std::string_view, std::string_view, qv::fw::ProgramCall call,
                       qv::fw::Responder) { channel = call.open_channel(1); };
  qv::fw::Bridge bridge(std::move(hooks));
  const auto page = bridge.pages().page_loaded(1);
  struct NoReply : qv::fw::CallReply {
    void send(std::string) override {}
    void refuse(std::string) override {}
  };
  bridge.handle_call(qv::fw::Caller{"overlay", page, true}, R"({"cmd":"analyze","args":{}})",
                     std::make_shared<NoReply>());
  const std::string delta = R"({"type":"delta","text":"a few words of an answer "})";
  CountingSink sink;
  int n = 0;
  for (auto _ : state) {
    channel->send(delta);
    if (++n % 64 == 0) bridge.flush(sink);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelSend);

}  // namespace

BENCHMARK_MAIN();
