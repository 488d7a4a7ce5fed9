#include "harness/desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace qv::test {
namespace {

// A service the session's bus starts on demand runs in the desktop (its
// runtime folder, not the host's), and what it leaves there goes with the
// desktop: the document portal mounts itself in the runtime folder.
TEST(DesktopTest, BusServicesRunInTheDesktopAndLeaveNoMountBehind) {
  if (::access("/usr/libexec/xdg-document-portal", X_OK) != 0 || ::access("/dev/fuse", R_OK) != 0)
    GTEST_SKIP() << "no document portal or FUSE here";
  auto desktop = std::make_unique<Desktop>(Desktop::Options{320, 240, false});
  const std::filesystem::path home = desktop->home();
  const std::filesystem::path out = home / "mount_point.txt";
  Process::Options o;
  o.argv = {"gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.portal.Documents",
            "--object-path",
            "/org/freedesktop/portal/documents",
            "--method",
            "org.freedesktop.portal.Documents.GetMountPoint"};
  o.env = desktop->env();
  o.stdout_file = out;
  o.stderr_file = home / "gdbus.log";
  Process call(o);
  const auto status = call.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  if (*status != 0) GTEST_SKIP() << "the document portal did not start here";
  std::ifstream answer(out);
  const std::string text((std::istreambuf_iterator<char>(answer)), {});
  EXPECT_NE(text.find((home / "runtime" / "doc").string()), std::string::npos) << text;
  EXPECT_TRUE(wait_for(std::chrono::seconds(5), [&] { return !mounts_under(home).empty(); }));

  desktop.reset();
  EXPECT_TRUE(mounts_under(home).empty());
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace qv::test
