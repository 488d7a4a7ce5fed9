// Memory and time of an analysis against a service that misbehaves: each fault
// against each of the four model services and the hosted one, played by a fake
// server on 127.0.0.1 that makes its bytes as it sends them (so only the
// reader's memory shows). Reports the growth of the peak resident set over the
// resident set before the case ("rss_growth_MiB"), the CPU it took ("cpu_s"),
// the bytes the server sent ("sent_MB"), the pieces the sink was handed
// ("deltas") and the error the analysis ended with (the label). Silence cases
// use a time-out of 200 ms.
//
//   build/bench/reply_faults_bench [--benchmark_filter=...]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/unique_fd.h"
#include "support/fake_http_server.h"
#include "support/hostile_answers.h"
#include "support/service_replies.h"

namespace {

using namespace std::chrono_literals;
using qv::test::answer_end;
using qv::test::answer_start;
using qv::test::FakeHttpServer;
using qv::test::ScriptedReply;
using qv::test::Service;

constexpr auto kIdle = 200ms;
constexpr uint64_t kMB = 1'000'000;

class NullSink : public qv::AnswerSink {
 public:
  void on_delta(std::string_view text) override {
    ++deltas;
    benchmark::DoNotOptimize(text.data());
  }
  void on_done(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void on_error(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  uint64_t deltas = 0;
};

// The readers log; keep it out of the results.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const qv::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDERR_FILENO);
  }
  ~QuietStderr() { ::dup2(saved_.get(), STDERR_FILENO); }

 private:
  qv::UniqueFd saved_;
};

// A field of /proc/self/status in kB.
uint64_t status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// Peak resident set while it lives, from the kernel's high-water mark (reset
// at the start) or, where that cannot be reset, from sampling.
class PeakRss {
 public:
  PeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    resettable_ = clear.good() && status_kb("VmHWM:") <= status_kb("VmRSS:") + 64;
    if (!resettable_) {
      sampler_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
          sampled_ = std::max(sampled_.load(), status_kb("VmRSS:"));
          std::this_thread::sleep_for(1ms);
        }
      });
    }
  }
  uint64_t peak_kb() {
    if (resettable_) return status_kb("VmHWM:");
    sampler_.request_stop();
    sampler_.join();
    return sampled_;
  }

 private:
  bool resettable_ = false;
  std::atomic<uint64_t> sampled_{0};
  std::jthread sampler_;
};

ScriptedReply with_closing(ScriptedReply reply, const std::string& end) {
  reply.tail = fmt::format("{:x}\r\n{}\r\n", end.size(), end) + reply.tail;
  return reply;
}

// Without end, or as good as: `unit` over and over, up to 1 GB. Gemini's one
// document gets white space instead, then its answer.
ScriptedReply endless(Service service, const std::string& unit) {
  if (service == Service::kGemini) {
    return with_closing(
        ScriptedReply::long_chunked(200, "", std::string(64 * 1024, ' '), 1000 * kMB / (64 * 1024)),
        qv::test::piece(service, "ok"));
  }
  return ScriptedReply::long_chunked(200, "", unit, 1000 * kMB / unit.size());
}

struct Fault {
  std::string name;
  std::function<ScriptedReply(Service)> reply;
};

const std::vector<Fault>& faults() {
  static const std::string kHtmlLine = "<p>Internal error</p>\n";
  static const std::vector<Fault> table = {
      {"error_body_50MB",
       [](Service) {
         return ScriptedReply::long_chunked(500, "", kHtmlLine, 50 * kMB / kHtmlLine.size(),
                                            {{"content-type", "text/html"}});
       }},
      {"endless_event_300MB",
       [](Service service) {
         return ScriptedReply::long_chunked(
             200, service == Service::kGemini ? "{\"candidates\":" : "data: ",
             std::string(64 * 1024, 'a'), 300 * kMB / (64 * 1024));
       }},
      {"one_piece_50MB",
       [](Service service) {
         return with_closing(
             ScriptedReply::long_chunked(200, answer_start(service), std::string(64 * 1024, 'a'),
                                         50 * kMB / (64 * 1024)),
             answer_end(service));
       }},
      {"answer_100MB_in_1MiB_pieces",
       [](Service service) {
         const std::string piece =
             answer_start(service) + std::string(1 << 20, 'a') + answer_end(service);
         if (service == Service::kGemini) {
           return with_closing(ScriptedReply::long_chunked(200, answer_start(service),
                                                           std::string(1 << 20, 'a'), 100),
                               answer_end(service));
         }
         return ScriptedReply::long_chunked(200, "", piece, 100);
       }},
      {"empty_deltas_1GB",
       [](Service service) { return endless(service, qv::test::piece(service, "")); }},
      {"pings_1GB",
       [](Service service) {
         return endless(service, "event: ping\ndata: {\"type\":\"ping\"}\n\n");
       }},
      {"comments_1GB", [](Service service) { return endless(service, ": keep-alive\n\n"); }},
      {"json_bomb_16MiB",
       [](Service service) { return qv::test::non_text_bomb(service, 16 << 20); }},
      {"json_bomb_7MiB", [](Service service) { return qv::test::non_text_bomb(service, 7 << 20); }},
      {"zeros_63MiB", [](Service service) { return qv::test::non_text_bomb(service, 63 << 20); }},
      {"one_char_deltas_1M",
       [](Service service) {
         if (service == Service::kGemini)
           return ScriptedReply::whole(200, qv::test::piece(service, std::string(1'000'000, 'a')));
         std::string body;
         const std::string delta = qv::test::piece(service, "a");
         for (int i = 0; i < 1'000'000; ++i) body += delta;
         return ScriptedReply::chunked(200, body + qv::test::end_mark(service));
       }},
      {"silent_before_head", [](Service) { return ScriptedReply::silent(); }},
      {"silent_mid_stream",
       [](Service service) {
         return ScriptedReply::chunked(200, answer_start(service) + "Hel" + answer_end(service))
             .then_stall();
       }},
      {"clean_close_before_end",
       [](Service service) {
         // Gemini's one document is cut; a stream lacks only its end mark.
         if (service == Service::kGemini)
           return ScriptedReply::whole(200, answer_start(service) + "Hel");
         return ScriptedReply::chunked(200, answer_start(service) + "Hel" + answer_end(service));
       }},
      {"reset_mid_stream",
       [](Service service) {
         return ScriptedReply::chunked(200, answer_start(service) + "Hel" + answer_end(service))
             .then_reset();
       }},
  };
  return table;
}

// CPU seconds of this process so far, every thread.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::expected<void, std::string> analyse(Service service, const FakeHttpServer& server,
                                         NullSink& sink) {
  QuietStderr quiet;
  return qv::test::ask_service(service, server.base_url(), {.key = "key", .id_token = "token"},
                               kIdle, sink);
}

void BM_ReplyFault(benchmark::State& state, const Fault* fault, Service service) {
  for (auto _ : state) {
    FakeHttpServer server;
    server.add_reply(fault->reply(service));
    const uint64_t before = status_kb("VmRSS:");
    PeakRss peak;
    NullSink sink;
    const double cpu = cpu_seconds();
    const auto result = analyse(service, server, sink);
    const uint64_t top = peak.peak_kb();
    state.counters["rss_growth_MiB"] =
        static_cast<double>(top > before ? top - before : 0) / 1024.0;
    state.counters["cpu_s"] = cpu_seconds() - cpu;
    state.counters["deltas"] = static_cast<double>(sink.deltas);
    const auto sent = server.sent(1);
    state.counters["sent_MB"] =
        sent.empty() ? 0.0 : static_cast<double>(sent.front().bytes) / static_cast<double>(kMB);
    std::string label = result ? std::string("whole answer") : result.error();
    if (label.size() > 70) label = label.substr(0, 67) + "...";
    state.SetLabel(label);
  }
}

const bool kRegistered = [] {
  for (const Fault& fault : faults()) {
    for (const Service service : qv::test::kServices) {
      benchmark::RegisterBenchmark(
          fmt::format("{}/{}", fault.name, qv::test::name(service)).c_str(), BM_ReplyFault, &fault,
          service)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
