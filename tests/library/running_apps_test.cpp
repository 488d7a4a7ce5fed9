#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/library/running_apps.h"
#include "lib/dispatcher.h"
#include "platform/linux/proc_running_processes.h"
#include "platform/services.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qv {
namespace {

using test::TempDir;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(TasklistLine, GivesTheImageNameOfTheFirstColumn) {
  const struct {
    std::string line;
    std::optional<std::string> name;
  } cases[] = {
      {R"("chrome.exe","1234","Console","1","120,000 K")", "chrome"},
      {"\"NOTEPAD.EXE\",\"1\"\r", "NOTEPAD"},
      {R"("Tool.Exe","2")", "Tool.Exe"},
      {R"("setup.eXe")", "setup.eXe"},
      {R"(  ""Code.exe""  )", "Code"},
      {R"("  spaced name .exe ","3")", "spaced name "},
      {"plain.exe", "plain"},
      {"  no quotes at all  ", "no quotes at all"},
      {R"("System Idle Process","0")", "System Idle Process"},
      {R"(".exe","4")", std::nullopt},
      {"", std::nullopt},
      {" \t\r", std::nullopt},
      {R"("""")", std::nullopt},
      {R"("  ","5")", std::nullopt},
      {"\xe3\x80\x80\"caf\xc3\xa9.exe\"\xe3\x80\x80", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_tasklist_line(c.line), c.name);
  }
}

TEST(RunningApps, NamesAreDecodedStrippedSortedByBytesAndUnique) {
  EXPECT_EQ(app_name_from_image("bad\xff"
                                "name.exe"),
            "bad\xef\xbf\xbdname");
  EXPECT_EQ(app_name_from_image("wine.EXE"), "wine");
  EXPECT_EQ(app_name_from_image(".exe"), std::nullopt);

  std::vector<std::string> names = {"zsh", "Xorg", "\xc3\xa9lan", "bash", "Xorg", "bash", "_x"};
  sort_unique_names(names);
  EXPECT_THAT(names, ElementsAre("Xorg", "_x", "bash", "zsh", "\xc3\xa9lan"));
}

// A process table laid out as the kernel shows it, with the cases that matter.
TEST(RunningApps, ProcessTableGivesExecutableNamesWithoutKernelThreads) {
  TempDir proc;
  auto process = [&](const std::string& pid, const std::string& stat,
                     std::optional<std::string> exe, std::optional<std::string> comm) {
    const auto dir = proc / pid;
    std::filesystem::create_directories(dir);
    write_text(dir / "stat", stat);
    if (exe) std::filesystem::create_symlink(*exe, dir / "exe");
    if (comm) write_text(dir / "comm", *comm + "\n");
  };
  process("1", "1 (systemd) S 0 1 1 0 -1 4194560 0 0", "/usr/lib/systemd/systemd", "systemd");
  process("2", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0", std::nullopt, "kthreadd");
  process("17", "17 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0", std::nullopt, "kworker/0:1");
  // A name holding blanks and parentheses does not shift the fields.
  process("40", "40 (a) b (c) S 1 40 40 0 -1 4194304 0 0", "/opt/odd/a) b (c", "a) b (c");
  process("41", "41 (Prog.exe) S 1 41 41 0 -1 4194304 0 0", "/opt/x/Prog.exe (deleted)",
          "Prog.exe");
  // Another user's process or a zombie: no executable to read, its short name stands in.
  process("42", "42 (zombie) Z 1 42 42 0 -1 4194308 0 0", std::nullopt, "zombie");
  process("43", "43 (gone) S 1 43 43 0 -1 4194304 0 0", std::nullopt, std::nullopt);
  std::filesystem::create_directories(proc / "self");
  std::filesystem::create_directories(proc / "sys");
  write_text(proc / "uptime", "1.0 1.0\n");

  EXPECT_THAT(ProcRunningProcesses(proc.path()).names(),
              UnorderedElementsAre("systemd", "a) b (c", "Prog.exe", "zombie"));
  EXPECT_THAT(ProcRunningProcesses(proc / "missing").names(), ElementsAre());
}

// A child process started by the test, ended when the test ends.
class Child {
 public:
  explicit Child(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(RunningApps, TheCommandNamesEachRunningProgramOnce) {
  TempDir dir;
  std::filesystem::copy_file("/bin/sleep", dir / "QvTestProc");
  std::filesystem::copy_file("/bin/sleep", dir / "qvtestproc");
  std::vector<std::unique_ptr<Child>> children;
  for (const char* name : {"QvTestProc", "QvTestProc", "qvtestproc", "QvTestProc"}) {
    children.push_back(std::make_unique<Child>(dir / name));
    ASSERT_TRUE(children.back()->started());
  }

  CommandTable table;
  add_running_apps_commands(table);
  TaskPool pool;
  const ProcRunningProcesses processes;
  PlatformServices platform{.processes = &processes};
  CallContext ctx;
  ctx.platform = &platform;
  std::optional<CommandResult> answer;
  dispatch_command(table, pool, "get_running_apps", "{}", ctx,
                   [&](CommandResult result) { answer = std::move(result); });
  // Synchronous: answered before the dispatch returns.
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  const auto names = (*answer)->get<std::vector<std::string>>();

  EXPECT_EQ(std::count(names.begin(), names.end(), "QvTestProc"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "qvtestproc"), 1);
  const auto upper = std::find(names.begin(), names.end(), "QvTestProc");
  const auto lower = std::find(names.begin(), names.end(), "qvtestproc");
  EXPECT_LT(upper, lower);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

}  // namespace
}  // namespace qv
