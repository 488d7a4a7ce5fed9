#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;
using test::write_text;

TEST(ReadRegularFile, ReadsOnlyRegularFiles) {
  TempDir dir;
  write_text(dir / "plain", std::string("a\0b", 3));
  EXPECT_EQ(read_regular_file(dir / "plain"), std::string("a\0b", 3));

  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_regular_file(dir / "folder").error(), "not a regular file");
  EXPECT_EQ(read_regular_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_regular_file("/dev/null").error(), "not a regular file");
}

TEST(ReadRegularFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto result = std::async(std::launch::async, [&] { return read_regular_file(fifo); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked open finish so the test can report instead of hanging.
    write_text(fifo, "");
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(result.get().error(), "not a regular file");
}

}  // namespace
}  // namespace qv
