// The desktop's own opener, with a stand-in browser registered as the default
// handler of web addresses in a private XDG tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/account.h"
#include "base/unique_fd.h"
#include "platform/linux/gio_url_opener.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// Member order matters: root is built first because the variables below point into it, and members
// are destroyed in reverse, so the folder outlives the objects that set them.
struct DesktopOpenerTest : ::testing::Test {
  TempDir root;
  ScopedEnv home{"HOME", root.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root / "config").string()};
  // No system handler (a real browser) may answer instead.
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (root / "none").string()};
  // With the system's configuration folder pointing at an empty one, the mimeapps.list written
  // below is the list that decides the default handler.
  ScopedEnv config_dirs{"XDG_CONFIG_DIRS", (root / "none").string()};
  // A desktop name would make GIO look first for a mimeapps.list prefixed with that name, so none
  // is given.
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
  std::filesystem::path received = root / "received";

  DesktopOpenerTest() {
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "none");
    const auto browser = root / "browser.sh";
    // The argument goes to a .part file that is then renamed, so a file at `received` is complete
    // the moment it exists. printf '%s' adds no newline, which keeps the comparison with the
    // address exact.
    write_text(browser, fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{0}.part'\n"
                                    "mv '{0}.part' '{0}'\n",
                                    received.string()));
    ::chmod(browser.c_str(), 0755);
    // GIO puts the address in place of %u as one argument, which the script sees as $1. The
    // MimeType line declares the entry able to take web addresses and plain text.
    write_text(
        root / "data" / "applications" / "stand-in-browser.desktop",
        fmt::format(
            "[Desktop Entry]\nType=Application\nName=Stand-in browser\n"
            "Exec={} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\n",
            browser.string()));
    write_text(root / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
               "x-scheme-handler/https=stand-in-browser.desktop\n"
               // A local text file would reach the stand-in too, were it handed on.
               "text/plain=stand-in-browser.desktop\n");
  }

  // The browser runs as a separate process with no handle to wait on, so its output file is polled
  // every 20 ms. After 10 seconds without one the result is nullopt, which callers treat as a
  // browser that did not start.
  std::optional<std::string> wait_for_browser() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(received)) return test::read_text(received);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

TEST_F(DesktopOpenerTest, TheDefaultBrowserReceivesExactlyTheAddress) {
  // The address holds &, %20 and #, characters that a shell would interpret or a second round of
  // encoding would alter.
  const std::string url = "https://sign.example/quorvane/signin?a=1&b=%20x#frag";
  ASSERT_EQ(open_external_url(url, GioUrlOpener()), JsonValue(nullptr));
  EXPECT_EQ(wait_for_browser(), url);
}

// The descriptors the browser was started with: each as "N -> target".
struct RecordingBrowserTest : DesktopOpenerTest {
  // The base constructor has already registered browser.sh, so replacing the script's text is
  // enough; the desktop entry still names the same path.
  RecordingBrowserTest() {
    // A simple command's redirection is the child's own: the listing shows
    // what the shell was given, and the folder ls reads.
    write_text(root / "browser.sh",
               fmt::format("#!/bin/sh\nls -l /proc/self/fd/ > '{0}.part'\nmv '{0}.part' '{0}'\n",
                           received.string()));
    ::chmod((root / "browser.sh").c_str(), 0755);
  }
};

TEST_F(RecordingBrowserTest, TheBrowserGetsTheStandardStreamsAndNothingElseOfOurs) {
  // What a library may leave open without close-on-exec: a device, a pipe and
  // a second descriptor of our standard output.
  UniqueFd device(::open("/dev/null", O_RDONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  UniqueFd output(::dup(1));
  // This is the test's precondition: descriptors marked close-on-exec would vanish at exec anyway,
  // and the listing would then prove nothing about the opener.
  for (int fd : {device.get(), read_end.get(), write_end.get(), output.get()})
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  const auto opened = open_external_url("https://example.com/", GioUrlOpener());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto listing = wait_for_browser();
  ASSERT_TRUE(listing.has_value()) << "the browser did not start";
  std::vector<std::string> extra;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    // For a line ending in "3 -> /dev/null" with the arrow's leading space at 50, the space before
    // the number is at 48, so one character is taken from 49: "3". Searching backwards from the
    // arrow skips the columns of mode, owner and date.
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // "total 0"
    const std::string target = line.substr(arrow + 4);
    const std::string number =
        line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    const bool standard = number == "0" || number == "1" || number == "2";
    // ls opens the folder it lists, so one entry points to /proc/<pid>/fd; that descriptor belongs
    // to ls and was not inherited.
    const bool own = target.starts_with("/proc/") && target.ends_with("/fd");
    if (!standard && !own) extra.push_back(number + " -> " + target);
  }
  EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra) << "\n" << *listing;
}

TEST_F(DesktopOpenerTest, ALocalFileIsNeverHandedOn) {
  EXPECT_EQ(open_external_url("file:///etc/passwd", GioUrlOpener()),
            std::unexpected(std::string("failed to open url: unsupported scheme")));
  // Absence can only be checked after a delay: a browser started by mistake needs a moment to
  // write its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(received));
}

TEST_F(DesktopOpenerTest, WithoutAHandlerTheDesktopsReasonIsAnswered) {
  // The system folders are empty already, so removing the default list and the desktop entry
  // leaves no application for https.
  std::filesystem::remove(root / "config" / "mimeapps.list");
  std::filesystem::remove(root / "data" / "applications" / "stand-in-browser.desktop");
  const auto answer = open_external_url("https://example.com/", GioUrlOpener());
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("failed to open url: ")) << answer.error();
  // The prefix alone is not enough; some reason has to follow it.
  EXPECT_GT(answer.error().size(), std::string_view("failed to open url: ").size());
}

}  // namespace
}  // namespace qv
