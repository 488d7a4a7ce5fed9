// A writer killed at a random moment of its saves leaves a store that reads
// whole, holds every entry whose save had returned, and no temporary file
// after the next start. QV_CRASH_RUNS sets the number of kills per store
// (bench/crash_safety.sh runs 200); a summary line gives the figures.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/unique_fd.h"
#include "records/history.h"
#include "records/persona.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

int runs() {
  const char* text = std::getenv("QV_CRASH_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 6;
}

// The writer program, its output read line by line.
class Writer {
 public:
  Writer(const std::string& store, const std::filesystem::path& data_home) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // More saves than come before the kill; each carries 256 KiB.
    std::string program = QV_STORE_WRITER, kind = store, count = "90", payload = "262144";
    char* argv[] = {program.data(), kind.data(), count.data(), payload.data(), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output_.reset(out[0]);
  }
  ~Writer() {
    if (pid_ > 0) kill();
  }

  // Reads what the writer said until `line` came; false at its end.
  bool wait_for(const std::string& line) {
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        const std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        lines_.push_back(got);
        if (got == line) return true;
        continue;
      }
      char chunk[256];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // What it said before it died.
    wait_for("");
  }

  // The highest n of the "saved n" lines: every save up to it had returned.
  int returned() const {
    int last = 0;
    for (const auto& line : lines_)
      if (line.starts_with("saved ")) last = std::stoi(line.substr(6));
    return last;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  UniqueFd output_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

std::filesystem::path store_file(const std::string& store, const std::filesystem::path& folder) {
  return folder / (store == "history" ? "history.json" : "custom_personas.json");
}

std::vector<std::string> stored_ids(const std::string& store, const std::filesystem::path& folder,
                                    std::string& fault) {
  const auto file = store_file(store, folder);
  std::vector<std::string> ids;
  if (!std::filesystem::exists(file)) return ids;
  auto bytes = read_bounded_file(file, kStoreFileLimit);
  if (!bytes) {
    fault = bytes.error().text();
    return ids;
  }
  if (store == "history") {
    auto list = parse_history_json(*bytes);
    if (!list) fault = list.error();
    for (const auto& entry : list.value_or(std::vector<HistoryEntry>{})) ids.push_back(entry.id);
  } else {
    auto list = parse_custom_personas_json(*bytes);
    if (!list) fault = list.error();
    for (const auto& persona : list.value_or(std::vector<CustomPersona>{}))
      ids.push_back(persona.id);
  }
  return ids;
}

size_t temporaries_in(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    count += is_atomic_write_temporary(item.path().filename().string());
  return count;
}

class CrashSafety : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashSafety, AKilledWriterLosesNoReturnedSaveAndLeavesNothingAfterTheNextStart) {
  const std::string store = GetParam();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 400);
  int mid_write = 0;
  int saves = 0;
  int parsed = 0;
  int kept = 0;
  size_t left_after_start = 0;
  for (int run = 0; run < runs(); ++run) {
    test::TempDir home;
    const auto folder = home.path() / std::string(kAppIdentifier);
    Writer writer(store, home.path());
    ASSERT_TRUE(writer.wait_for("ready"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    writer.kill();
    for (const auto& line : writer.lines()) ASSERT_FALSE(line.starts_with("failed")) << line;
    const int returned = writer.returned();
    saves += returned;

    std::string fault;
    const auto ids = stored_ids(store, folder, fault);
    ASSERT_EQ(fault, "") << "run " << run;
    parsed += std::filesystem::exists(store_file(store, folder));
    // Every returned save is there, and at most the one under way besides.
    const int held = static_cast<int>(ids.size());
    ASSERT_TRUE(held == returned || held == returned + 1)
        << "run " << run << ": " << held << " stored, " << returned << " returned";
    kept += held;
    for (int i = 0; i < held; ++i) {
      // The history is newest first, the personas in the order they came.
      const int expected = store == "history" ? held - i : i + 1;
      ASSERT_EQ(ids[static_cast<size_t>(i)], std::to_string(expected)) << "run " << run;
    }

    if (std::filesystem::exists(folder)) {
      mid_write += temporaries_in(folder) > 0;
      tidy_private_folder(folder);
      left_after_start += temporaries_in(folder);
      EXPECT_EQ(temporaries_in(folder), 0u) << "run " << run;
    }
  }
  std::printf(
      "[crash-safety] %s: %d kills, %d files parsed, %d inside a write, %d saves returned, "
      "%d entries kept, 0 lost, %zu temporaries after the next start\n",
      store.c_str(), runs(), parsed, mid_write, saves, kept, left_after_start);
}

INSTANTIATE_TEST_SUITE_P(Stores, CrashSafety, ::testing::Values("history", "personas"));

}  // namespace
}  // namespace qv
