// Throughput of the stream reader: a 1 MB answer of small content_block_delta
// events, fed in chunks of 1 byte, 1 KiB and 64 KiB.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "base/unique_fd.h"
#include "commands/analysis/sse.h"

namespace {

// Drops the answer; DoNotOptimize keeps the compiler from removing work whose result nobody reads.
class NullSink : public qv::AnswerSink {
 public:
  void on_delta(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void on_done(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void on_error(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
};

// Built on the first call and shared by the three chunk sizes. Whole events are appended until
// 1,000,000 bytes are reached, so the body never ends inside an event.
const std::string& stream_body() {
  static const std::string body = [] {
    std::string out;
    const std::string event =
        "event: content_block_delta\n"
        "data: {\"type\":\"content_block_delta\",\"index\":0,"
        "\"delta\":{\"type\":\"text_delta\",\"text\":\"some words \xC3\xA9 \"}}\n\n";
    while (out.size() < 1'000'000) out += event;
    return out;
  }();
  return body;
}

// The reader logs two lines per stream; keep them out of the results.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    // Closed when the constructor ends; standard error keeps its own duplicate of it.
    const qv::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDERR_FILENO);
  }
  // Restores standard error before saved_, a member, closes its copy.
  ~QuietStderr() { ::dup2(saved_.get(), STDERR_FILENO); }

 private:
  qv::UniqueFd saved_;
};

void BM_SseReader(benchmark::State& state) {
  const std::string& body = stream_body();
  const auto chunk = static_cast<size_t>(state.range(0));
  NullSink sink;
  // Outside the loop, so the redirection is not timed.
  QuietStderr quiet;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A new reader for each pass, so no parsing state carries over.
    qv::SseAnswerReader reader(sink, start);
    reader.on_head({.status = 200, .received_at = start});
    // substr shortens the last chunk. At 1 byte, the two bytes of \xC3\xA9 arrive in separate
    // calls; at 64 KiB the body takes 16 calls.
    for (size_t at = 0; at < body.size(); at += chunk) {
      reader.on_body(std::string_view(body).substr(at, chunk));
    }
    benchmark::DoNotOptimize(reader.finish(std::nullopt));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SseReader)->Arg(1)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
