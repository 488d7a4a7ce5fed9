/*
 * Exercises the file readers against everything that can stand at a path: regular files, folders,
 * fifos, sockets, symlinks, devices and nothing at all. Each test builds its own temporary folder,
 * calls a reader and compares either the content or the refusal text. Reads that could meet a fifo
 * run inside without_blocking, which takes the read and a second callable that opens the same path
 * for writing. The whole-file and head readers answer plain error strings, the bounded reader a
 * ReadError with a kind, and the trimmed reader only an empty optional.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::TempDir;
using test::without_blocking;
using test::write_text;

TEST(ReadRegularFile, ReadsOnlyRegularFiles) {
  TempDir dir;
  // The explicit length 3 keeps the NUL byte and the "b" after it; built from the bare literal,
  // the string would end after "a".
  write_text(dir / "plain", std::string("a\0b", 3));
  EXPECT_EQ(read_regular_file(dir / "plain"), std::string("a\0b", 3));

  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_regular_file(dir / "folder").error(), "not a regular file");
  EXPECT_EQ(read_regular_file(dir / "missing").error(), "No such file or directory (os error 2)");
  // The device opens without trouble, so this refusal has to come from a check of the file type
  // and not from a failed open.
  EXPECT_EQ(read_regular_file("/dev/null").error(), "not a regular file");
}

TEST(ReadRegularFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a fifo for reading waits until someone opens its writing end. The second
  // callable does just that, so it can free a reader that got stuck.
  auto result =
      without_blocking([&] { return read_regular_file(fifo); }, [&] { write_text(fifo, ""); });
  EXPECT_EQ(result.error(), "not a regular file");
}

TEST(ReadFileHead, ReadsTheFirstBytesOfARegularFileOnly) {
  TempDir dir;
  write_text(dir / "plain", "0123456789");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    size_t count;
    std::expected<std::string, std::string> head;
  };
  // The plain file holds 10 bytes, so the counts 4, 10, 11 and 0 ask for less than the file,
  // exactly the file, more than it and nothing. Asking for 11 is no error and yields the 10 bytes
  // there are.
  const Case cases[] = {
      {dir / "plain", 4, "0123"},
      {dir / "plain", 10, "0123456789"},
      {dir / "plain", 11, "0123456789"},
      {dir / "plain", 0, ""},
      {dir / "folder", 4, std::unexpected("not a regular file")},
      {dir / "fifo", 4, std::unexpected("not a regular file")},
      {"/dev/zero", 4, std::unexpected("not a regular file")},
      {dir / "missing", 4, std::unexpected("No such file or directory (os error 2)")},
  };
  for (const Case& c : cases) {
    auto head = without_blocking([&] { return read_file_head(c.path, c.count); },
                                 [&] { write_text(c.path, ""); });
    EXPECT_EQ(head, c.head) << c.path << " " << c.count;
  }
}

// What stands at the path of a file of ours, and what each reader makes of it.
TEST(ReadBoundedFile, RefusesWhatIsNotARegularFileOfItsSizeWithoutBlocking) {
  TempDir dir;
  write_text(dir / "short", "twelve bytes");
  // One byte over the limit of 12 used below, while "twelve bytes" is exactly 12 long: together
  // they pin the limit as inclusive.
  write_text(dir / "long", std::string(13, 'x'));
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
  std::filesystem::create_symlink(dir / "short", dir / "link-to-short");
  // A listening socket in the folder.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  // Strictly less, because strcpy also writes the terminating NUL into the fixed array sun_path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  using Kind = ReadError::Kind;
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> content;  // none: refused with `kind`
    Kind kind = Kind::kIo;
    std::string text;
  };
  const Case cases[] = {
      {dir / "short", "twelve bytes", Kind::kIo, ""},
      {dir / "link-to-short", "twelve bytes", Kind::kIo, ""},
      {dir / "long", std::nullopt, Kind::kTooLarge, "the file is larger than 12 bytes"},
      {dir / "missing", std::nullopt, Kind::kIo, "No such file or directory (os error 2)"},
      {dir / "folder", std::nullopt, Kind::kNotRegular, "not a regular file"},
      {dir / "fifo", std::nullopt, Kind::kNotRegular, "not a regular file"},
      {dir / "link-to-fifo", std::nullopt, Kind::kNotRegular, "not a regular file"},
      {dir / "socket", std::nullopt, Kind::kNotRegular, "not a regular file"},
      {"/dev/zero", std::nullopt, Kind::kNotRegular, "not a regular file"},
  };
  for (const Case& c : cases) {
    auto read = without_blocking([&] { return read_bounded_file(c.path, 12); },
                                 [&] { write_text(c.path, ""); });
    if (c.content) {
      EXPECT_EQ(read, *c.content) << c.path;
      continue;
    }
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_EQ(read.error().text(), c.text) << c.path;
    // Only the absent path may count as missing; the refusals for size and file type must not.
    EXPECT_EQ(read.error().missing(), c.path == dir / "missing") << c.path;
  }

  // The trimmed reader of settings, addresses and the shortcut gives none for all of them.
  for (const char* name : {"fifo", "link-to-fifo", "folder", "socket"}) {
    auto trimmed = without_blocking([&] { return read_trimmed_file(dir / name); },
                                    [&] { write_text(dir / name, ""); });
    EXPECT_EQ(trimmed, std::nullopt) << name;
  }
  // One byte over the default limit gives none, and the same file comes back whole once the caller
  // passes a limit of exactly its size.
  write_text(dir / "setting", std::string(kSettingFileLimit + 1, 'a'));
  EXPECT_EQ(read_trimmed_file(dir / "setting"), std::nullopt);
  EXPECT_EQ(read_trimmed_file(dir / "setting", kSettingFileLimit + 1),
            std::string(kSettingFileLimit + 1, 'a'));
}

}  // namespace
}  // namespace qv
