#include <gtest/gtest.h>

#include <sstream>

#include "app/shell.h"
#include "harness/desktop.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Ended {
  std::optional<int> code;
  std::vector<std::string> lines;
};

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
  ASSERT_EQ(ended.lines.size(), 1u);
  EXPECT_NE(ended.lines[0].find("injected failure"), std::string::npos) << ended.lines[0];
}

TEST(StartUp, WithoutADisplayTheProgramSaysSoAndEndsWith101) {
  test::TempHome home;
  test::Env env = test::current_env();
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

}  // namespace
}  // namespace qv
