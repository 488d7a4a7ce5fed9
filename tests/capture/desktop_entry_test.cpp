#include "platform/linux/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv {
namespace {

// The program of an entry's Exec line is read as the entry's rules write it:
// quoted where needed, escaped inside the quotes and as a string value, "%%"
// for "%"; so a program installed at an awkward path is still named.
TEST(DesktopEntry, TheExecProgramIsReadThroughItsQuotingAndEscapes) {
  struct Case {
    std::string exec, program_path;
  };
  const Case cases[] = {
      {"/opt/viewer/fixture-viewer %f", "/usr/bin/fixture-viewer"},
      {"env A=1 /opt/v/fixture-viewer", "/usr/bin/fixture-viewer"},
      {R"("/opt/My Apps/fixture viewer" %u)", "/opt/x/fixture viewer"},
      {"/opt/v/fixture-100%%-viewer %u", "/opt/x/fixture-100%-viewer"},
      {R"("/opt/v/fixture \\$1 \\\\ viewer")", "/opt/x/fixture $1 \\ viewer"},
  };
  for (const auto& [exec, program_path] : cases) {
    SCOPED_TRACE(exec);
    test::TempDir dir;
    test::write_text(dir / "viewer.desktop",
                     "[Desktop Entry]\nType=Application\nName=Fixture Viewer\nExec=" + exec + "\n");
    EXPECT_EQ(desktop_entry_name(program_path, "", {dir.path()}), "Fixture Viewer");
    EXPECT_EQ(desktop_entry_name("/usr/bin/other", "", {dir.path()}), std::nullopt);
  }
}

}  // namespace
}  // namespace qv
