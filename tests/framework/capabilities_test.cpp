// The capability check itself: label patterns, grants by window or web view,
// and what a set refuses to build from.

#include "framework/capabilities.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

// The origin is fixed to the app's own, so the results in these tests depend on the two labels
// alone.
fw::Caller caller(std::string window, std::string webview) {
  fw::Caller out;
  out.window_label = std::move(window);
  out.app_origin = true;
  out.webview_label = std::move(webview);
  return out;
}

// The second field of a capability holds window patterns and is empty here, while the third holds
// web view patterns. Swapping the two labels keeps panel-1 in the caller but in the wrong place,
// so the grant must not apply.
TEST(CapabilitySet, AGrantByWebviewMatchesTheWebviewLabelOnly) {
  const std::vector<PermissionDefinition> definitions = {{"event:listen", {"plugin:event|listen"}}};
  auto set = CapabilitySet::build({{"by-webview", {}, {"panel-*"}, {"event:listen"}}}, definitions);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->allows("plugin:event|listen", caller("main", "panel-1")));
  EXPECT_FALSE(set->allows("plugin:event|listen", caller("panel-1", "main")));
}

TEST(CapabilitySet, BuildFailsOnBadPatternsAndUnknownPermissions) {
  const std::vector<PermissionDefinition> definitions = {{"x:y", {"plugin:x|y"}}};
  // Each refused set differs in one point from the good one at the end: an empty pattern, an
  // unclosed bracket, and a permission without a definition.
  EXPECT_FALSE(CapabilitySet::build({{"a", {""}, {}, {"x:y"}}}, definitions).has_value());
  EXPECT_FALSE(CapabilitySet::build({{"a", {"ma[in"}, {}, {"x:y"}}}, definitions).has_value());
  EXPECT_FALSE(CapabilitySet::build({{"a", {"main"}, {}, {"x:z"}}}, definitions).has_value());
  EXPECT_TRUE(CapabilitySet::build({{"a", {"main"}, {}, {"x:y"}}}, definitions).has_value());
}

TEST(LabelPattern, MatchesTheWholeLabel) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // A star may stand for nothing, as the empty label shows, but a question mark needs exactly one
  // character, so o?erlay rejects oerlay. In abxbc the second star covers xb.
  for (const Case& c : std::vector<Case>{{"main", "main", true},
                                         {"main", "main2", false},
                                         {"main", "xmain", false},
                                         {"main", "MAIN", false},
                                         {"main*", "main2", true},
                                         {"*lay", "overlay", true},
                                         {"o?erlay", "overlay", true},
                                         {"o?erlay", "oerlay", false},
                                         {"*", "", true},
                                         {"a*b*c", "abxbc", true},
                                         {"a*b*c", "abxbd", false}}) {
    // The parse result is used unchecked, so only valid patterns belong in the table.
    EXPECT_EQ(LabelPattern::parse(c.pattern)->matches(c.label), c.matches)
        << c.pattern << " ~ " << c.label;
  }
}

// Pages receive this text as the rejection of a refused call, so a change in its wording reaches
// them.
TEST(RefusalText, NamesTheCommand) {
  EXPECT_EQ(refusal_text("plugin:window|close"), "Command plugin:window|close not allowed");
}

}  // namespace
}  // namespace qv
