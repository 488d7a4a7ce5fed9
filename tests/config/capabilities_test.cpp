/*
 * Checks which commands a page may call, judged by its window's label and by whether its content
 * is the program's own. The tests share one capability set and put two kinds of question to it:
 * allows() decides a single command, and granted_commands() lists what a caller holds. Exact
 * totals are pinned, so a new grant has to be entered here, and the refusal lists guard against
 * grants that reach too far.
 */
#include "config/capabilities.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Built on the first call and then shared by the tests, which only read it.
const CapabilitySet& program_set() {
  static const CapabilitySet kSet = program_capability_set().value();
  return kSet;
}

using fw::Caller;

Caller window(std::string_view label) {
  return fw::own_page_in(label);
}

// Unlike window(), lets the window and webview labels differ and can mark the content as coming
// from another address.
Caller caller(std::string window, std::string webview, bool app_origin = true) {
  Caller out;
  out.window_label = std::move(window);
  out.app_origin = app_origin;
  out.webview_label = std::move(webview);
  return out;
}

// The set drops repeats, so sizes count distinct commands, and it keeps them sorted, which
// set_difference and includes below rely on.
std::set<std::string> granted(std::string_view label) {
  auto commands = program_set().granted_commands(window(label));
  return {commands.begin(), commands.end()};
}

// What main may do beyond overlay: these six account for the step from 93 to 99 commands.
const std::set<std::string> kMainOnly = {
    "plugin:deep-link|get_current",         "plugin:dialog|open",
    "plugin:global-shortcut|register",      "plugin:global-shortcut|unregister",
    "plugin:global-shortcut|is_registered", "plugin:opener|open_url",
};

TEST(CapabilitySet, MainAndOverlayGetTheCoreDefaultsAndTheProcessOpen) {
  const auto overlay = granted("overlay");
  const auto main = granted("main");
  EXPECT_EQ(overlay.size(), 93u);
  EXPECT_EQ(main.size(), 99u);

  std::map<std::string, int> per_group;
  for (const std::string& command : overlay) {
    // "plugin:" is 7 characters long, so the group runs from there to the bar. In
    // "plugin:event|listen" the bar is at 12, and the 5 characters from 7 on give "event".
    per_group[command.substr(7, command.find('|') - 7)] += 1;
  }
  // The groups add up to overlay's 93 commands.
  const std::map<std::string, int> expected_groups = {
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}, {"process", 1}};
  EXPECT_EQ(per_group, expected_groups);

  std::set<std::string> main_extra;
  std::ranges::set_difference(main, overlay, std::inserter(main_extra, main_extra.end()));
  EXPECT_EQ(main_extra, kMainOnly);
  // The difference above shows only what main has in addition; this shows that overlay holds
  // nothing that main lacks.
  EXPECT_TRUE(std::ranges::includes(main, overlay));
}

TEST(CapabilitySet, DecidesByTheWholeLabel) {
  struct Case {
    std::string_view command;
    std::string_view label;
    bool allowed;
  };
  // Labels and commands must match in full and in the same case. "main2" and "overlay-1" gain
  // nothing from starting like a granted label, and a trailing space or a missing command name is
  // enough for a refusal.
  const std::vector<Case> cases = {
      {"plugin:event|listen", "main", true},
      {"plugin:event|listen", "overlay", true},
      {"plugin:event|listen", "image_viewer", false},
      {"plugin:event|listen", "main2", false},
      {"plugin:event|listen", "Main", false},
      {"plugin:event|listen", "overlay-1", false},
      {"plugin:event|listen", "", false},
      {"plugin:dialog|open", "main", true},
      {"plugin:dialog|open", "overlay", false},
      {"plugin:opener|open_url", "main", true},
      {"plugin:opener|open_url", "overlay", false},
      {"plugin:process|open", "overlay", true},
      {"plugin:process|open", "image_viewer", false},
      {"plugin:window|inner_size", "overlay", true},
      {"plugin:event|listen ", "main", false},
      {"plugin:event", "main", false},
      {"plugin:", "main", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_set().allows(c.command, window(c.label)), c.allowed)
        << c.command << " from " << c.label;
  }
  // Asks for the whole list, so a near-miss label can't hold some grant that the single cases
  // above don't try.
  for (std::string_view label : {"image_viewer", "main2", "Main", "mainx", "overlay2"}) {
    EXPECT_TRUE(granted(label).empty()) << label;
  }
}

TEST(CapabilitySet, WindowChangesAndUngrantedServiceCommandsAreRefusedEverywhere) {
  const std::vector<std::string_view> refused = {
      "plugin:window|close",
      "plugin:window|destroy",
      "plugin:window|hide",
      "plugin:window|show",
      "plugin:window|set_focus",
      "plugin:window|set_always_on_top",
      "plugin:window|create",
      "plugin:webview|create_webview_window",
      "plugin:webview|print",
      "plugin:app|app_hide",
      "plugin:app|default_window_icon",
      "plugin:dialog|message",
      "plugin:dialog|confirm",
      "plugin:dialog|save",
      "plugin:global-shortcut|register_all",
      "plugin:global-shortcut|unregister_all",
      "plugin:deep-link|register",
      "plugin:opener|open_path",
      "plugin:process|execute",
      "plugin:process|spawn",
      "plugin:process|kill",
      "plugin:nothing|here",
  };
  // The labels include two windows with grants and two without, so a refusal can't be put down to
  // the window alone.
  for (std::string_view label : {"main", "overlay", "image_viewer", "other"}) {
    for (std::string_view command : refused) {
      EXPECT_FALSE(program_set().allows(command, window(label))) << command << " from " << label;
    }
  }
}

TEST(CapabilitySet, ChannelFetchAndOwnCommandsRunForEveryOwnPage) {
  for (std::string_view label : {"main", "overlay", "image_viewer", "anything", ""}) {
    EXPECT_TRUE(program_set().allows(kChannelFetchCommand, window(label))) << label;
    EXPECT_TRUE(program_set().allows("get_viewer_image", window(label))) << label;
    // allows() decides permission, not existence: a name that no command has still passes for the
    // program's own pages, even with an empty label.
    EXPECT_TRUE(program_set().allows("no_such_command", window(label))) << label;
  }
}

TEST(CapabilitySet, ContentFromAnotherAddressCanCallNothing) {
  // The labels are those of main, which holds the most grants, so only the foreign origin can
  // cause the refusals. It also blocks get_history, a command of the kind that needs no grant from
  // an own page.
  const Caller outside = caller("main", "main", false);
  EXPECT_FALSE(program_set().allows("get_history", outside));
  EXPECT_FALSE(program_set().allows("plugin:event|listen", outside));
  EXPECT_TRUE(program_set().granted_commands(outside).empty());
}

TEST(CapabilitySet, TheProgramsGrantsNameWindowsNotWebviews) {
  // The labels are swapped between the two calls: "main" counts as the window's label and has no
  // effect as the webview's.
  EXPECT_TRUE(program_set().allows("plugin:event|listen", caller("main", "other")));
  EXPECT_FALSE(program_set().allows("plugin:event|listen", caller("other", "main")));
}

TEST(CapabilitySet, OneGrantPerCapabilityAndCommand) {
  const auto& grants = program_set().grants();
  // Main and overlay both hold this command through separate grants, so its list has two entries,
  // whereas a command held by main alone has one.
  EXPECT_EQ(grants.at("plugin:event|listen").size(), 2u);
  EXPECT_EQ(grants.at("plugin:process|open").size(), 2u);
  EXPECT_EQ(grants.at("plugin:dialog|open").size(), 1u);
  // Counts commands, not grants. It equals main's total because overlay adds no command of its
  // own.
  EXPECT_EQ(grants.size(), 99u);
}

}  // namespace
}  // namespace qv
