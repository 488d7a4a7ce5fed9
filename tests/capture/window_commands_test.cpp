/*
 * Checks how window commands turn what the platform reports into answers, with FakeWindowLookup as
 * the platform. A point is rounded to whole pixels, the window there is looked up, its process
 * leads to an executable path, and the path gives the application name. Windows of the program
 * itself are refused at a point but kept, with flags, in the stack that read_window_stack returns.
 * The active window takes its name from the platform instead of the path.
 */
#include "commands/capture/window_commands.h"

#include <limits>

#include <gtest/gtest.h>

#include "platform/fake/fake_window_lookup.h"

namespace qv {
namespace {

TEST(PointCoordinate, RoundsHalvesAwayFromZeroAndSaturates) {
  const std::pair<double, int32_t> table[] = {
      {100.5, 101},
      {-100.5, -101},
      {2.4, 2},
      {-0.4, 0},
      {1e12, std::numeric_limits<int32_t>::max()},
      {-1e12, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(point_coordinate(in), out) << in;

  // The command itself must apply the rounding before the lookup, so the fake records the point it
  // was asked for.
  FakeWindowLookup windows;
  windows.window = PointWindow{"t", 0};
  (void)get_window_at_point(windows, 100.5, -100.5);
  EXPECT_EQ(windows.last_x, 101);
  EXPECT_EQ(windows.last_y, -101);
}

TEST(GetWindowAtPoint, NamesTheProgramByItsExecutable) {
  struct Case {
    std::optional<std::string> path;  // none: cannot be read
    const char* app_name;
  };
  // The name is what follows the last slash or backslash, less a final .exe or .EXE; the mixed
  // case .Exe stays. Only that last ending goes, so archive.tar.exe gives archive.tar. If nothing
  // is left, the answer is "Unknown".
  const Case cases[] = {
      {"/usr/bin/gedit", "gedit"},
      {"C:\\Program Files\\App\\notepad.exe", "notepad"},
      {"/opt/tool/TOOL.EXE", "TOOL"},
      {"/opt/tool/tool.Exe", "tool.Exe"},
      {"/opt/x/archive.tar.exe", "archive.tar"},
      {"/opt/x/.exe", "Unknown"},
      {"/", "Unknown"},
      {std::nullopt, "Unknown"},
  };
  for (const Case& c : cases) {
    FakeWindowLookup windows;
    windows.window = PointWindow{"Ünïcode title", 300};
    // Without an entry the fake has no path for process 300, which stands for one that cannot be
    // read.
    if (c.path) windows.executables[300] = *c.path;
    const auto answer = get_window_at_point(windows, 5, 5);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["app_name"], c.app_name) << c.path.value_or("(unreadable)");
    EXPECT_EQ((*answer)["title"], "Ünïcode title");
  }
}

TEST(GetWindowAtPoint, UnknownProcessKeepsTheTitleAndNoTitleStaysEmpty) {
  FakeWindowLookup windows;
  windows.window = PointWindow{"", 0};
  // Process 0 means unknown, so this entry must not be used even though it exists.
  windows.executables[0] = "/usr/bin/never-asked";
  EXPECT_EQ(get_window_at_point(windows, 0, 0)->dump(), R"({"app_name":"Unknown","title":""})");
}

TEST(GetWindowAtPoint, RefusesBareDesktopAndTheProgramsOwnWindows) {
  FakeWindowLookup windows;
  // The fake starts with no window, as over a bare desktop.
  EXPECT_EQ(get_window_at_point(windows, 1, 1), std::unexpected(std::string("No window at point")));

  const auto own = std::unexpected(std::string("Own window at point"));
  // The name matches in any letter case, with or without the .exe ending, and with either kind of
  // path.
  for (const char* path :
       {"/usr/bin/quorvane", "/tmp/QUORVANE", "/x/QuorVane.exe", "C:\\q\\quorvane.EXE"}) {
    windows.window = PointWindow{"Overlay", 10};
    windows.executables[10] = path;
    EXPECT_EQ(get_window_at_point(windows, 1, 1), own) << path;
  }
  // By process, whatever the executable is called.
  windows.window = PointWindow{"Main", windows.own_pid};
  // This path gives another name, so only the process id can cause the refusal.
  windows.executables[windows.own_pid] = "/build/tests/capture_tests";
  EXPECT_EQ(get_window_at_point(windows, 1, 1), own);
}

TEST(ReadWindowStack, EachWindowKeepsItsRectangleAndEveryNameItsApplicationHas) {
  FakeWindowLookup windows;
  windows.executables = {{10, "/opt/q/Quorvane"},
                         {20, "/usr/bin/keepassxc"},
                         {30, "/usr/bin/xterm"},
                         {windows.own_pid, "/build/tests/capture_tests"}};
  // The fake gives x, y, width, height; the stack holds left, top, right, bottom. So {100, 40,
  // 480, 420} becomes {100, 40, 580, 460}, and -5 with width 300 ends at 295, not clipped to the
  // screen. Order is kept.
  windows.stacked = {
      StackedWindow{0, 0, 1280, 800, windows.own_pid, {"quorvane", "Quorvane"}, true},
      StackedWindow{-5, 10, 300, 200, 10},
      StackedWindow{100, 40, 480, 420, 20, {"keepassxc", "KeePassXC"}},
      StackedWindow{600, 0, 400, 300, 30, {"xterm", "XTerm"}},
      StackedWindow{2000, 900, 10, 10, 0, {"bitwarden", "Bitwarden"}},
      StackedWindow{0, 0, 50, 50, 30, {"xterm", "XTerm"}, true},
  };
  const WindowStack stack = read_window_stack(windows);
  // After the names come two flags: the window is ours, and it is the overlay. The second needs
  // both our process and a place outside the window manager.
  const WindowStack want = {
      // Ours by its process and outside the window manager: the overlay.
      {{0, 0, 1280, 800}, {"capture_tests", "quorvane", "Quorvane"}, true, true},
      // Ours by its program's name: it covers, it is not the overlay.
      {{-5, 10, 295, 210}, {"Quorvane"}, true, false},
      {{100, 40, 580, 460}, {"keepassxc", "keepassxc", "KeePassXC"}, false, false},
      {{600, 0, 1000, 300}, {"xterm", "xterm", "XTerm"}, false, false},
      // A process that cannot be read still has its window's names.
      {{2000, 900, 2010, 910}, {"bitwarden", "Bitwarden"}, false, false},
      // Another program's window outside the window manager (a menu) covers.
      {{0, 0, 50, 50}, {"xterm", "xterm", "XTerm"}, false, false},
  };
  EXPECT_EQ(stack, want);
  windows.stacked.clear();
  EXPECT_TRUE(read_window_stack(windows).empty()) << "bare desktop";
}

TEST(GetActiveWindowInfo, AnswersTheForegroundNameAndTitleOrTheFixedFailure) {
  FakeWindowLookup windows;
  EXPECT_EQ(get_active_window_info(windows),
            std::unexpected(std::string("Failed to get active window: ()")));
  // The name comes from the window's own "Text Editor", not from gedit in the path.
  windows.foreground =
      ForegroundWindow{"Doc — Editor", "Text Editor", 0, 0, 10, 10, "/usr/bin/gedit", 7, 9};
  EXPECT_EQ(get_active_window_info(windows)->dump(),
            R"({"app_name":"Text Editor","title":"Doc — Editor"})");
}

}  // namespace
}  // namespace qv
