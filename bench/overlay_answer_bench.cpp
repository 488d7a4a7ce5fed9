// What the main process spends on a hosted service's answer that is not what
// an answer should be: the real program under Xvfb and openbox, signed in
// against a fake hosted service on 127.0.0.1, a region marked on the overlay.
//
// - Endless events without text (empty deltas, pings, comments): the main
//   process's CPU and the bytes the service sent in the 2 s after the mark,
//   then in 5 s after the overlay is closed (Escape).
// - An event of 16 MiB of [0,0,…] and one of 7 MiB, then a short answer:
//   the main process's peak resident set (VmHWM) over where it was.
// - 1,000,000 one-character deltas and their done: the main process's CPU from
//   the mark until the entry is stored, and the time from the service's last
//   byte until the history holds the entry.
//
// Usage: overlay_answer_bench [program]   (default: the build's quorvane)

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "overlay_session.h"
#include "support/hostile_answers.h"

namespace {

using namespace std::chrono_literals;
using qv::bench::Clock;
using qv::bench::Session;
using qv::test::hosted_event;
using qv::test::ScriptedReply;

// CPU seconds (user and system, all threads) of a process.
double cpu_seconds(pid_t pid) {
  const std::string stat = qv::test::read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) fields >> field;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status or /proc/PID/io.
uint64_t proc_field(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stoull(line.substr(name.size() + 1));
  }
  return 0;
}

// CPU of the main process and bytes the service sent over `span`.
struct Spent {
  double cpu_s;
  double sent_mb;
};
Spent spent_over(pid_t pid, const qv::test::FakeHttpServer& service,
                 std::chrono::milliseconds span) {
  const double cpu = cpu_seconds(pid);
  const uint64_t sent = service.bytes_sent();
  std::this_thread::sleep_for(span);
  return {cpu_seconds(pid) - cpu, static_cast<double>(service.bytes_sent() - sent) / 1e6};
}

// Opens the overlay and marks a region; false when no analysis started.
bool start_analysis(Session& s) {
  s.shortcut();
  if (!s.time_until(true, Clock::now(), 30s)) return false;
  std::this_thread::sleep_for(1s);
  s.mark_loop();
  return qv::test::wait_for(20s, [&] { return s.logged("call analyze_with_claude"); });
}

// Escape until the overlay is gone (a card on view takes the first).
bool close_overlay(Session& s) {
  for (int i = 0; i < 3; ++i) {
    s.escape();
    if (s.time_until(false, Clock::now(), 2s)) return true;
  }
  return false;
}

void endless(const std::string& program, const char* name, const std::string& unit) {
  qv::test::FakeHttpServer hosted;
  hosted.add_reply(ScriptedReply::long_chunked(200, "", unit, 100'000'000'000ULL / unit.size()));
  Session s(program, hosted);
  if (!start_analysis(s)) {
    std::printf("  %-22s: no analysis started\n", name);
    return;
  }
  // Short of the bound on what one answer reads, even at full speed.
  const Spent open = spent_over(s.pid(), hosted, 2s);
  const bool closed = close_overlay(s);
  // The service sees its connection closed, or 5 s pass.
  const auto gone = Clock::now();
  const bool cut = !hosted.sent(1).empty();
  const double cut_ms = qv::bench::ms_since(gone);
  std::this_thread::sleep_for(1s);
  const Spent after = spent_over(s.pid(), hosted, 5s);
  std::printf(
      "  %-22s: overlay open, 2 s: %.2f s CPU, %.0f MB sent; %s, connection %s %.0f ms later; "
      "the 5 s after 1 s more: %.2f s CPU, %.0f MB sent\n",
      name, open.cpu_s, open.sent_mb, closed ? "closed" : "NOT closed",
      cut ? "closed" : "still open", cut_ms, after.cpu_s, after.sent_mb);
  std::fflush(stdout);
}

void bomb(const std::string& program, const char* name, uint64_t bytes) {
  qv::test::FakeHttpServer hosted;
  hosted.add_reply(qv::test::non_text_bomb(qv::test::Service::kHosted, bytes));
  Session s(program, hosted);
  const uint64_t before = proc_field(s.pid(), "status", "VmRSS");
  if (!start_analysis(s)) {
    std::printf("  %-22s: no analysis started\n", name);
    return;
  }
  std::this_thread::sleep_for(10s);
  const uint64_t peak = proc_field(s.pid(), "status", "VmHWM");
  std::printf("  %-22s: main process peak %.0f MiB, %.0f MiB over its resident set before\n", name,
              static_cast<double>(peak) / 1024, static_cast<double>(peak - before) / 1024);
  std::fflush(stdout);
}

void one_char_deltas(const std::string& program) {
  constexpr int kDeltas = 1'000'000;
  std::string body;
  body.reserve(kDeltas * 40);
  const std::string delta = hosted_event("delta", "text", "a");
  for (int i = 0; i < kDeltas; ++i) body += delta;
  body += hosted_event("done", "full_text", std::string(kDeltas, 'a'));
  qv::test::FakeHttpServer hosted;
  hosted.add_reply(ScriptedReply::chunked(200, body));
  Session s(program, hosted);
  const double cpu = cpu_seconds(s.pid());
  if (!start_analysis(s)) {
    std::printf("  1,000,000 one-char deltas: no analysis started\n");
    return;
  }
  std::vector<qv::test::SentReply> sent;
  while (sent.empty()) sent = hosted.sent(1);
  const auto done = Clock::now();
  const auto history = s.desktop().data_folder() / "history.json";
  const bool stored = qv::test::wait_for(180s, [&] {
    return std::filesystem::exists(history) && std::filesystem::file_size(history) > kDeltas;
  });
  const double after_done = qv::bench::ms_since(done) / 1000;
  std::printf(
      "  1,000,000 one-char deltas: %s %.1f s after the service's last byte; main process CPU "
      "from the mark: %.1f s\n",
      stored ? "stored" : "NOT stored", after_done, cpu_seconds(s.pid()) - cpu);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : QV_PROGRAM;
  try {
    std::printf("%s, load average %s\n", program.c_str(), qv::bench::load_average().c_str());
    endless(program, "endless empty deltas", hosted_event("delta", "text", ""));
    endless(program, "endless pings", "data: {\"type\":\"ping\"}\n\n");
    endless(program, "endless comments", ": keep-alive\n\n");
    bomb(program, "16 MiB event of zeros", 16ULL << 20);
    bomb(program, "7 MiB event of zeros", 7ULL << 20);
    one_char_deltas(program);
    std::printf("load average %s\n", qv::bench::load_average().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
