/*
 * Checks how the program starts, fails to start and starts again. The start-up tests run real
 * executables through run_program and look at the exit code and the lines written to stderr. The
 * restart tests call restart_arguments and installed_program directly, the latter on files made in
 * a temporary directory.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/shell.h"
#include "harness/desktop.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Ended {
  std::optional<int> code;
  std::vector<std::string> lines;
};

// Runs the program to its end, with stderr going to a file that is read only afterwards. The
// temporary directory is removed on return, so the lines are copied into the result.
Ended run_program(const std::string& program, const test::Env& env) {
  test::TempDir dir;
  test::Process::Options o;
  o.argv = {program};
  o.env = env;
  o.stderr_file = dir / "stderr";
  test::Process p(o);
  Ended ended;
  ended.code = p.wait(30s);
  std::istringstream in(test::read_text(dir / "stderr"));
  for (std::string line; std::getline(in, line);) ended.lines.push_back(line);
  return ended;
}

TEST(StartUp, AContextThatFailsToBuildEndsTheProgramWith101AndOneLine) {
  const Ended ended = run_program(QV_CONTEXT_FAILURE_PROGRAM, test::current_env());
  EXPECT_EQ(ended.code, 101);
  // One line exactly: a second message about the same failure would fail here.
  ASSERT_EQ(ended.lines.size(), 1u);
  EXPECT_NE(ended.lines[0].find("injected failure"), std::string::npos) << ended.lines[0];
}

TEST(StartUp, WithoutADisplayTheProgramSaysSoAndEndsWith101) {
  test::TempHome home;
  test::Env env = test::current_env();
  // Either variable could lead the program to a display, so both are taken away.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  const Ended ended = run_program(QV_PROGRAM, env);
  EXPECT_EQ(ended.code, 101);
  ASSERT_EQ(ended.lines.size(), 1u);
  EXPECT_NE(ended.lines[0].find("DISPLAY"), std::string::npos) << ended.lines[0];
}

TEST(Restart, PassesTheArgumentsOnButNeverASignInLink) {
  EXPECT_EQ(restart_arguments({"/usr/bin/quorvane"}), std::vector<std::string>{});
  EXPECT_EQ(restart_arguments({"/usr/bin/quorvane", "quorvane://auth?id_token=a&refresh_token=b",
                               "--x", "QuorVane:AUTH", "quorvanex://y", "quorvane"}),
            (std::vector<std::string>{"--x", "quorvanex://y", "quorvane"}));
}

// On Linux the link to a running executable gains " (deleted)" once its file is removed or
// replaced. The cases tell that mark from a file truly named so.
TEST(Restart, StartsTheProgramAsInstalledThoughItsFileWasReplaced) {
  test::TempDir dir;
  const auto file = [&](const std::string& name) {
    test::write_text(dir / name, "#!/bin/sh\n");
    return dir / name;
  };
  const auto running = file("running");
  const auto installed = file("quorvane");
  const auto truly_named = file("q (deleted)");
  struct Case {
    // An empty `expected` means that installed_program must return an error.
    std::filesystem::path link, running, expected;
  };
  const Case cases[] = {
      {"/opt/q/quorvane", running, "/opt/q/quorvane"},
      // Replaced on disk, as a package update does: the new file.
      {dir / "quorvane (deleted)", running, installed},
      // A file really named so, and running: itself.
      {truly_named, truly_named, truly_named},
      // Removed, and nothing installed there since: no path.
      {dir / "gone (deleted)", running, {}},
      {dir / "sub (deleted)", running, {}},
  };
  // With the mark taken off, "sub" does exist, but as a directory, which must not be taken for a
  // program.
  std::filesystem::create_directories(dir / "sub");
  for (const auto& [link, runs, expected] : cases) {
    SCOPED_TRACE(link.string());
    const auto got = installed_program(link, runs);
    if (expected.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, expected);
    }
  }
}

}  // namespace
}  // namespace qv
