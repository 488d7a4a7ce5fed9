/*
 * Checks parse_accelerator from both sides: texts that must become a modifier mask plus one key
 * name, and texts that must be refused with an exact message. Both tests walk a table and stop at
 * the first entry that parses when it should not, or the reverse.
 */
#include "lib/accelerator.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A text, and the mask and key spelling it must parse to.
struct Valid {
  const char* text;
  uint32_t modifiers;
  const char* key;
};

TEST(Accelerator, ReadsModifiersThenOneKeyWhateverTheCaseAndBlanks) {
  // Keys come back in one fixed spelling, so "arrowup" yields "ArrowUp" and "s" yields "S". A
  // repeated modifier merges into the mask: "Shift+Shift+A" carries kModShift once.
  const Valid cases[] = {
      {" alt + shift + s ", kModAlt | kModShift, "S"},
      {"Alt+Shift+S", kModAlt | kModShift, "S"},
      {"ALT+SHIFT+s", kModAlt | kModShift, "S"},
      {"S", 0, "S"},
      {"Cmd+ArrowUp", kModSuper, "ArrowUp"},
      {"cmd+arrowup", kModSuper, "ArrowUp"},
      {"Ctrl+F5", kModCtrl, "F5"},
      {"Ctrl+F24", kModCtrl, "F24"},
      {"Alt+Space", kModAlt, "Space"},
      {"Ctrl+Enter", kModCtrl, "Enter"},
      {"Cmd+Ctrl+Alt+Shift+7", kModSuper | kModCtrl | kModAlt | kModShift, "7"},
      {"Ctrl+/", kModCtrl, "/"},
      {"Shift+Shift+A", kModShift, "A"},
  };
  for (const Valid& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (Accelerator{c.modifiers, c.key})) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNoCombinationAndSaysWhy) {
  // A missing key or an empty name quotes the whole text, an unknown or misplaced name only
  // itself. F24 is accepted above, so F25 and F0 mark the ends of the range.
  const std::pair<const char*, const char*> cases[] = {
      {"Alt+Shift", "no key in \"Alt+Shift\""},
      {"Alt++S", "empty name in \"Alt++S\""},
      {"Alt+S+Shift", "\"Shift\" follows the key \"S\""},
      {"\xEF\xBB\xBF"
       "Alt+S",
       "unknown name \"\xEF\xBB\xBF"
       "Alt\""},
      {"Ctrl+!", "unknown name \"!\""},
      {"", "empty name in \"\""},
      {"Alt+S+", "empty name in \"Alt+S+\""},
      {"Ctrl+F25", "unknown name \"F25\""},
      {"Ctrl+F0", "unknown name \"F0\""},
      {"Hyper+S", "unknown name \"Hyper\""},
      {"Ctrl+SS", "unknown name \"SS\""},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

}  // namespace
}  // namespace qv
