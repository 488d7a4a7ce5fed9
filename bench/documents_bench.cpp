// Attaching a reference document: what the page waits for (the command's
// answer) and how long the thread that dispatches the page's calls, the main
// loop in the program, is held meanwhile ("stall"). The documents: sparse text
// files of 4 GiB and 100 GiB that begin with 70 KB of text, and PDFs of 20,000
// and 100,000 pages of one line each.
//
// Run with --benchmark_filter to leave out a case; the files are made under
// $TMPDIR (or /tmp) and removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commands/library/persona_commands.h"
#include "lib/dispatcher.h"
#include "lib/task_pool.h"
#include "support/pdf_maker.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

qv::test::TempDir& folder() {
  static qv::test::TempDir dir;
  return dir;
}

std::filesystem::path sparse_text(off_t size) {
  const auto path = folder() / fmt::format("notes-{}.txt", size);
  if (std::filesystem::exists(path)) return path;
  std::string head;
  while (head.size() < 70000) head += fmt::format("line {} of the notes\n", head.size());
  qv::test::write_text(path, head);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
  return path;
}

std::filesystem::path many_pages(size_t pages) {
  const auto path = folder() / fmt::format("book-{}.pdf", pages);
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> texts;
  texts.reserve(pages);
  for (size_t i = 1; i <= pages; ++i) texts.push_back(fmt::format("Page {} of the book", i));
  qv::test::write_text(path, qv::test::make_pdf(texts));
  return path;
}

// One call of extract_document_text as the page makes it, through the table.
void extract(benchmark::State& state, const std::filesystem::path& path) {
  qv::CommandTable table;
  qv::add_persona_commands(table);
  qv::TaskPool pool;
  const std::string args = fmt::format(R"({{"path":"{}"}})", path.string());
  double worst_stall = 0;
  double answered_total = 0;
  for (auto _ : state) {
    std::promise<qv::CommandResult> answer;
    auto answered = answer.get_future();
    const auto start = Clock::now();
    qv::dispatch_command(table, pool, "extract_document_text", args, {},
                         [&answer](qv::CommandResult r) { answer.set_value(std::move(r)); });
    const auto dispatched = Clock::now();
    qv::CommandResult result = answered.get();
    const auto done = Clock::now();
    if (!result || !result->is_string() || result->get_ref<const std::string&>().size() < 59000) {
      state.SkipWithError(result ? "short answer" : result.error().c_str());
      break;
    }
    const double seconds = std::chrono::duration<double>(done - start).count();
    state.SetIterationTime(seconds);
    answered_total += seconds;
    worst_stall = std::max(worst_stall, std::chrono::duration<double>(dispatched - start).count());
  }
  state.counters["answer_ms"] = answered_total * 1000 / static_cast<double>(state.iterations());
  state.counters["worst_stall_ms"] = worst_stall * 1000;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_SparseText(benchmark::State& state) {
  extract(state, sparse_text(static_cast<off_t>(state.range(0)) << 30));
}
BENCHMARK(BM_SparseText)
    ->ArgName("GiB")
    ->Arg(4)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ManyPagePdf(benchmark::State& state) {
  extract(state, many_pages(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ManyPagePdf)
    ->ArgName("pages")
    ->Arg(20000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
