// The history store at its cap: 100 entries whose crops are ~270 KB of base64
// (a ~27 MB file) or 2 MB of base64 (a ~200 MB file), or 1.7 MB crops beside
// answers of ~1 MiB (a ~280 MB file).
//
// The history pane's reads: its rows (get_history with "preview") read from
// the file, as after a change of it, and again from what the store kept; one
// whole entry (get_history_entry); and a save once the rows were read, which
// takes the rows from the text it wrote.
//
// Save: one save_history_entry at the cap, beside the floor of writing and
// fsyncing a text of the same size once. Read: one get_history through the
// command table, up to the command's answer (the list's JSON text, "answer"),
// and through the bridge up to the reply it sends the page, after the parts
// of the list pushed to the page before it ("bridge reply"). Each read also
// reports the most heap it held at once, in MB and as a multiple of the
// file's size.
//
// The file lives under $TMPDIR (or /tmp): put it on a real disk, as the data
// folder is, or fsync costs nothing.

#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/page_calls.h"
#include "base/data_folder.h"
#include "base/files.h"
#include "commands/library/history_commands.h"
#include "commands/library/history_store.h"
#include "framework/bridge.h"
#include "history_content.h"
#include "lib/dispatcher.h"
#include "lib/task_pool.h"

// ---- heap accounting: every operator new of the process is counted ----

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  const size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

// Starts a new peak from what is live now; gives the bytes live now.
size_t restart_peak() {
  const size_t now = g_live.load();
  g_peak.store(now);
  return now;
}

}  // namespace

void* operator new(size_t size) {
  return counted(std::malloc(size ? size : 1));
}
void* operator new[](size_t size) {
  return counted(std::malloc(size ? size : 1));
}
void* operator new(size_t size, std::align_val_t align) {
  return counted(std::aligned_alloc(
      static_cast<size_t>(align),
      (size + static_cast<size_t>(align) - 1) & ~(static_cast<size_t>(align) - 1)));
}
void* operator new[](size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  uncounted(p);
}

namespace {

constexpr int kEntries = qv::bench::kHistoryEntries;
using qv::bench::history_entry;

// A data folder of its own holding a history at its cap, reached through the
// program's command table as the pages reach it.
class FullHistory {
 public:
  explicit FullHistory(long size) : size_(size), image_size_(qv::bench::crop_size(size)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "qvbench-XXXXXX").string();
    home_ = ::mkdtemp(templ.data());
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    qv::add_history_commands(table_);
    const auto path = qv::app_data_folder() / qv::kHistoryFileName;
    if (!qv::write_file_atomic(path,
                               qv::history_list_to_json(qv::bench::full_history(
                                   image_size_, qv::bench::answer_size(size_))),
                               0600))
      std::abort();
    file_size_ = std::filesystem::file_size(path);
  }
  ~FullHistory() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The command's answer: the list's JSON text.
  std::string call_text(std::string_view name, std::string_view args = "{}") {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    qv::dispatch_command(
        table_, pool_, name, args, {},
        qv::Responder([&answer](qv::CommandResult) { answer.set_value(""); },
                      [&answer](qv::JsonText text) { answer.set_value(std::move(text.text)); }));
    return future.get();
  }

  // As the bridge answers a page: the reply, once the bridge has made it.
  std::string call_as_bridge(std::string_view name) {
    struct Reply : qv::fw::CallReply {
      std::promise<std::string> envelope;
      void send(std::string text) override { envelope.set_value(std::move(text)); }
      void refuse(std::string) override { envelope.set_value(""); }
    };
    struct Sink : qv::fw::DeliverySink {
      bool page_alive(uint64_t, uint64_t) override { return true; }
      void push(uint64_t, std::string_view) override {}
    };
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    qv::fw::Bridge::Hooks hooks;
    hooks.dispatch = [this](std::string_view cmd, std::string_view args, qv::fw::ProgramCall,
                            qv::fw::Responder respond) {
      qv::dispatch_command(table_, pool_, cmd, args, qv::CallContext{}, std::move(respond));
    };
    hooks.wake = [&] {
      std::lock_guard lock(mutex);
      woken = true;
      wake.notify_one();
    };
    qv::fw::Bridge bridge(std::move(hooks));
    const qv::fw::PageRef page = bridge.pages().page_loaded(1);
    auto reply = std::make_shared<Reply>();
    auto envelope = reply->envelope.get_future();
    bridge.handle_call(qv::fw::Caller{"main", page, true},
                       R"({"cmd":")" + std::string(name) + R"(","args":{}})", reply);
    // The main loop's part: flush whenever asked, until the reply is handed over.
    Sink sink;
    while (envelope.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return woken; });
      woken = false;
      lock.unlock();
      bridge.flush(sink);
    }
    return envelope.get();
  }

  qv::HistoryStore& store() { return store_; }
  long size() const { return size_; }
  // The answer each entry holds: a save of one like it keeps the file's size.
  std::string answer() const { return qv::bench::long_answer_text(qv::bench::answer_size(size_)); }
  size_t image_size() const { return image_size_; }
  size_t file_size() const { return file_size_; }
  std::filesystem::path folder() const { return qv::app_data_path(); }

 private:
  long size_;
  size_t image_size_;
  std::filesystem::path home_;
  qv::CommandTable table_;
  qv::TaskPool pool_;
  qv::HistoryStore store_{[] { return qv::app_data_folder(); }};
  size_t file_size_ = 0;
};

// One history at a time (the data folder comes from the environment), kept
// across the runs of the benchmarks of one size.
FullHistory& history_for(const benchmark::State& state) {
  static std::unique_ptr<FullHistory> current;
  if (!current || current->size() != state.range(0)) {
    current.reset();
    current = std::make_unique<FullHistory>(state.range(0));
  }
  return *current;
}

void report_peak(benchmark::State& state, size_t peak, size_t file_size) {
  state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(file_size);
}

void BM_SaveAtTheCap(benchmark::State& state) {
  FullHistory& history = history_for(state);
  int id = 1000;
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qv::HistoryEntry next = history_entry(++id, history.image_size(), history.answer());
    const size_t before = restart_peak();
    state.ResumeTiming();
    auto saved = history.store().save(next);
    benchmark::DoNotOptimize(saved);
    peak = std::max(peak, g_peak.load() - before);
  }
  report_peak(state, peak, history.file_size());
}

// The floor of a save: writing and fsyncing a text of the file's size once.
void BM_WriteTheFileOnce(benchmark::State& state) {
  FullHistory& history = history_for(state);
  const auto path = history.folder() / "floor.json";
  const std::string text(history.file_size(), 'Q');
  for (auto _ : state) {
    auto written = qv::write_file_atomic(path, text, 0600);
    benchmark::DoNotOptimize(written);
  }
  state.counters["file_MB"] = static_cast<double>(history.file_size()) / 1e6;
}

void BM_ReadAnswer(benchmark::State& state) {
  FullHistory& history = history_for(state);
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = restart_peak();
    std::string text = history.call_text("get_history");
    if (text.size() != history.file_size()) state.SkipWithError("wrong answer");
    peak = std::max(peak, g_peak.load() - before);
    state.PauseTiming();
    text = std::string();
    state.ResumeTiming();
  }
  report_peak(state, peak, history.file_size());
}

void BM_ReadBridgeReply(benchmark::State& state) {
  FullHistory& history = history_for(state);
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = restart_peak();
    std::string reply = history.call_as_bridge("get_history");
    if (!reply.starts_with(R"({"okParts":)")) state.SkipWithError("wrong reply");
    peak = std::max(peak, g_peak.load() - before);
  }
  report_peak(state, peak, history.file_size());
}

// The pane's rows read from the file, as after any change of it: each run
// with a store of its own, which has kept nothing.
void BM_ReadRowsFromTheFile(benchmark::State& state) {
  FullHistory& history = history_for(state);
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<qv::HistoryStore>([] { return qv::app_data_folder(); });
    const size_t before = restart_peak();
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->preview_text(100));
    peak = std::max(peak, g_peak.load() - before);
  }
  report_peak(state, peak, history.file_size());
}

// The rows again, through the command, from what the store kept.
void BM_ReadRowsAgain(benchmark::State& state) {
  FullHistory& history = history_for(state);
  history.call_text("get_history", R"({"preview":100})");
  for (auto _ : state)
    benchmark::DoNotOptimize(history.call_text("get_history", R"({"preview":100})"));
  state.counters["file_MB"] = static_cast<double>(history.file_size()) / 1e6;
}

// One whole entry once the rows were read: only its bytes.
void BM_ReadOneEntry(benchmark::State& state) {
  FullHistory& history = history_for(state);
  const std::string rows = history.call_text("get_history", R"({"preview":100})");
  const std::string id = qv::bench::history_entry(50, 0, "").id;
  for (auto _ : state) {
    const std::string entry =
        history.call_text("get_history_entry", R"({"id":")" + id + R"(","index":50})");
    if (entry.size() < history.image_size()) state.SkipWithError("wrong entry");
  }
  state.counters["file_MB"] = static_cast<double>(history.file_size()) / 1e6;
}

// A save once the rows were read, which takes them from the text it wrote.
void BM_SaveAtTheCapWithRowsKept(benchmark::State& state) {
  FullHistory& history = history_for(state);
  history.store().preview_text(100);
  int id = 2000;
  for (auto _ : state) {
    state.PauseTiming();
    qv::HistoryEntry next = history_entry(++id, history.image_size(), history.answer());
    state.ResumeTiming();
    benchmark::DoNotOptimize(history.store().save(next));
  }
  state.counters["file_MB"] = static_cast<double>(history.file_size()) / 1e6;
}

// Argument 0: ~270 KB crops (~27 MB file); 1: 2 MB crops (~200 MB file); 3:
// 1.7 MB crops and ~1 MiB answers (~280 MB). All of one size run before the
// next.
#define QV_HISTORY_BENCHMARKS(size)                                                           \
  BENCHMARK(BM_WriteTheFileOnce)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();    \
  BENCHMARK(BM_SaveAtTheCap)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();        \
  BENCHMARK(BM_ReadAnswer)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();          \
  BENCHMARK(BM_ReadBridgeReply)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();     \
  BENCHMARK(BM_ReadRowsFromTheFile)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(BM_ReadRowsAgain)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();       \
  BENCHMARK(BM_ReadOneEntry)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime();        \
  BENCHMARK(BM_SaveAtTheCapWithRowsKept)->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()
QV_HISTORY_BENCHMARKS(0);
QV_HISTORY_BENCHMARKS(1);
QV_HISTORY_BENCHMARKS(3);

}  // namespace

BENCHMARK_MAIN();
