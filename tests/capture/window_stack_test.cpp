// What of the frozen windows shows inside a marked area.

#include "lib/window_stack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qv {
namespace {

using Names = std::vector<std::string>;

// By default the window belongs to another program. own marks one of ours, which hides what is
// beneath but is not named; overlay marks the one that is ignored altogether.
FrozenWindow window(ScreenRect rect, Names names, bool own = false, bool overlay = false) {
  return FrozenWindow{rect, std::move(names), own, overlay};
}

TEST(AppNamesShownIn, EveryApplicationWithAnUncoveredPartInsideTheAreaIsNamed) {
  const Names vault_names = {"keepassxc", "KeePassXC"};
  const FrozenWindow vault = window({0, 40, 480, 460}, vault_names);
  const FrozenWindow overlay = window({0, 0, 1280, 800}, {"qv"}, true, true);
  // The loop's crop: 300 x 200 at (20, 100); its centre (170, 200).
  const ScreenRect loop{20, 100, 320, 300};
  struct Case {
    const char* what;
    WindowStack stack;  // topmost first
    ScreenRect area;
    Names names;
  };
  // Names come out in stack order, topmost window first. Right and bottom edges are exclusive: the
  // loop ends at 320, so a window that starts at 320 only touches it. With a cover up to 310 the
  // vault keeps a strip of 10 pixels inside; with one up to 330 its remainder lies outside. The
  // half stroke adds 12 on each side, so the area ends at 332 and takes in a window that starts at
  // 325.
  const Case cases[] = {
      {"the vault beneath the whole mark", {vault}, loop, vault_names},
      {"the vault wholly covered by a window above it",
       {window({0, 0, 600, 500}, {"xterm"}), vault},
       loop,
       {"xterm"}},
      {"covered by two windows together, by neither alone",
       {window({0, 0, 200, 500}, {"xterm"}), window({200, 0, 600, 500}, {"gedit"}), vault},
       loop,
       {"xterm", "gedit"}},
      {"partly covered: a strip of it left inside the area",
       {window({0, 0, 310, 500}, {"xterm"}), vault},
       loop,
       {"xterm", "keepassxc", "KeePassXC"}},
      {"partly covered: what is left lies outside the area",
       {window({0, 0, 330, 500}, {"xterm"}), vault},
       loop,
       {"xterm"}},
      {"the mark spans the vault and an editor, its centre on the editor",
       {window({150, 0, 900, 700}, {"xterm"}), vault},
       loop,
       {"xterm", "keepassxc", "KeePassXC"}},
      {"an unblocked popup at the centre, over the vault",
       {window({140, 180, 200, 220}, {"menu"}), vault},
       loop,
       {"menu", "keepassxc", "KeePassXC"}},
      {"the program's main window over the vault, the mark inside it",
       {window({0, 0, 500, 500}, {"quorvane"}, true), vault},
       loop,
       {}},
      {"the program's window covers only part: the vault shows beside it",
       {window({0, 0, 100, 500}, {"quorvane"}, true), vault},
       loop,
       vault_names},
      {"the overlay over everything is left out", {overlay, vault}, loop, vault_names},
      {"the vault beside the area, touching its edge",
       {window({320, 0, 700, 500}, {"kp"})},
       loop,
       {}},
      {"the highlighter's half stroke takes in the vault's edge",
       {window({325, 0, 700, 500}, {"kp"})},
       ScreenRect{8, 88, 332, 312},
       {"kp"}},
      {"the same mark's bounding box alone does not",
       {window({325, 0, 700, 500}, {"kp"})},
       loop,
       {}},
      {"an empty area shows nothing", {vault}, ScreenRect{100, 100, 100, 300}, {}},
      {"bare desktop", {}, loop, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(app_names_shown_in(c.stack, c.area), c.names) << c.what;
}

TEST(FrozenWindows, WaitersGetTheFirstSettledStackOrNoneOnTimeOut) {
  FrozenWindows unread;
  // Nothing settles this one, so the wait must end by itself and give no stack.
  EXPECT_EQ(unread.wait(std::chrono::milliseconds(10)), std::nullopt);

  FrozenWindows frozen;
  const WindowStack stack = {window({1, 2, 3, 4}, {"a"})};
  std::thread reader([&] {
    // The delay lets the wait below normally begin before the stack arrives, so that a sleeping
    // waiter gets woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    frozen.settle(stack);
  });
  // Ten seconds is only the upper limit; the wait ends as soon as the stack is settled.
  EXPECT_EQ(frozen.wait(std::chrono::seconds(10)), stack);
  // Joined before the second settle, so the order of the two is certain.
  reader.join();
  // A later settle changes nothing, even with no stack to offer. The zero wait shows that a
  // settled result needs no waiting.
  frozen.settle(std::nullopt);
  EXPECT_EQ(frozen.wait(std::chrono::milliseconds(0)), stack) << "settled once";
}

}  // namespace
}  // namespace qv
