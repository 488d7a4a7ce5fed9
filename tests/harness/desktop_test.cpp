#include "harness/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace qv::test {
namespace {

// gdbus on the desktop's bus; its output, none when it fails.
std::optional<std::string> call_bus(const Desktop& desktop, std::vector<std::string> args) {
  const std::filesystem::path out = desktop.home() / "gdbus.out";
  Process::Options o;
  o.argv = {"gdbus", "call", "--session"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = desktop.env();
  std::filesystem::remove(out);
  o.stdout_file = out;
  o.stderr_file = desktop.home() / "gdbus.log";
  Process call(o);
  if (call.wait(std::chrono::seconds(20)) != 0) return std::nullopt;
  std::ifstream answer(out);
  return std::string((std::istreambuf_iterator<char>(answer)), {});
}

// The processes whose command line names `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(file)), {});
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A service the session's bus starts on demand runs in the desktop (its
// runtime folder, not the host's), and what it leaves there goes with the
// desktop, even when it ended without cleaning up: the document portal mounts
// itself in the runtime folder, and its mount outlives it.
TEST(DesktopTest, BusServicesRunInTheDesktopAndLeaveNoMountBehind) {
  if (::access("/usr/libexec/xdg-document-portal", X_OK) != 0 || ::access("/dev/fuse", R_OK) != 0)
    GTEST_SKIP() << "no document portal or FUSE here";
  auto desktop = std::make_unique<Desktop>(Desktop::Options{320, 240, false});
  const std::filesystem::path home = desktop->home();
  const auto mount_point =
      call_bus(*desktop, {"--dest", "org.freedesktop.portal.Documents", "--object-path",
                          "/org/freedesktop/portal/documents", "--method",
                          "org.freedesktop.portal.Documents.GetMountPoint"});
  if (!mount_point) GTEST_SKIP() << "the document portal did not start here";
  EXPECT_NE(mount_point->find((home / "runtime" / "doc").string()), std::string::npos)
      << *mount_point;
  ASSERT_TRUE(wait_for(std::chrono::seconds(5), [&] { return !mounts_under(home).empty(); }));

  // The portal ends without letting go of its mount, and so does the helper
  // that would have let go of it for the portal.
  const auto pid = call_bus(
      *desktop,
      {"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
       "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.freedesktop.portal.Documents"});
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(pid->rfind("(uint32 ", 0), 0u) << *pid;
  const pid_t portal = std::stoi(pid->substr(8));
  for (pid_t helper : processes_naming((home / "runtime" / "doc").string()))
    ::kill(helper, SIGKILL);
  ASSERT_EQ(::kill(portal, SIGKILL), 0);
  ASSERT_TRUE(wait_for(std::chrono::seconds(5), [&] {
    return !std::filesystem::exists("/proc/" + std::to_string(portal));
  }));
  EXPECT_FALSE(mounts_under(home).empty());

  desktop.reset();
  EXPECT_TRUE(mounts_under(home).empty());
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace qv::test
