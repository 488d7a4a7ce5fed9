/*
 * Writes secrets to files through a fake protection and reads them back, checking the result, the
 * file's mode and what is left in the folder. A read gives the text together with its form,
 * protected or plain, or nothing when the content is unusable. Each test works in its own
 * temporary folder, and most put content in place directly to choose exactly what the reader
 * meets.
 */
#include "platform/protected_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/fake/fake_user_protection.h"
#include "secret_texts.h"
#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Starts from a plain file open to others, so the test shows that a write replaces both the old
// content and the old mode.
TEST(ProtectedFile, WritesPrivatelyAndReadsBackAsProtected) {
  TempDir dir;
  FakeUserProtection protection;
  const auto path = dir / "auth_refresh_token";
  write_text(path, "old plain token");
  ::chmod(path.c_str(), 0644);

  ASSERT_TRUE(write_protected_file(path, test::kSealedToken, protection));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Counts the folder's entries: one means that the write left no temporary file beside the
  // target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The byte 0xFF cannot occur in valid UTF-8, so no valid plain text can begin with this mark.
  EXPECT_TRUE(read_text(path).starts_with("\xFFQVP"));

  const auto read = read_protected_file(path, protection);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, test::kSealedToken);
  EXPECT_EQ(read->form, TextForm::kProtected);
}

TEST(ProtectedFile, ReadsPlainTextAndGivesNoneForTheRest) {
  TempDir dir;
  FakeUserProtection protection;
  const auto path = dir / "key";
  struct Case {
    std::string content;
    std::optional<std::string> text;
  };
  // A line end after the text is dropped, so "sk-x\r\n" reads as "sk-x", but a byte order mark is
  // kept. Blank content and invalid UTF-8, such as a lone 0xC0, give nothing.
  const Case plain_cases[] = {
      {std::string(test::kSealedKey) + "\r\n", std::string(test::kSealedKey)},
      {"\xEF\xBB\xBFk", "\xEF\xBB\xBFk"},
      {" \n", std::nullopt},
      {"", std::nullopt},
      {"k\xC0", std::nullopt},
  };
  for (const auto& c : plain_cases) {
    write_text(path, c.content);
    const auto read = read_protected_file(path, protection);
    EXPECT_EQ(read.has_value(), c.text.has_value());
    if (read && c.text) {
      EXPECT_EQ(read->text, *c.text);
      EXPECT_EQ(read->form, TextForm::kPlain);
    }
  }

  // Protected content that opens to nothing usable.
  for (std::string_view inner : {" \t", "", "\xFF"}) {
    // The seal itself is good here; it is the opened text that is blank or not UTF-8, so the
    // checks on plain text must also run after opening.
    write_text(path, *protection.protect(inner));
    EXPECT_EQ(read_protected_file(path, protection).has_value(), false);
  }

  // Another user's content: neither protected nor plain text.
  ASSERT_TRUE(write_protected_file(path, test::kSealedKey, FakeUserProtection(2)));
  // Failing to open must not fall back to returning the sealed bytes as plain text.
  EXPECT_FALSE(read_protected_file(path, protection).has_value());

  EXPECT_FALSE(read_protected_file(dir / "missing", protection).has_value());
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(read_protected_file(dir / "folder", protection).has_value());
  // Nothing a key or a token could be: a FIFO, a file of megabytes.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(test::without_blocking_on(dir / "fifo", [&] {
                 return read_protected_file(dir / "fifo", protection);
               }).has_value());
  // One byte over the limit. The content is otherwise valid text, so only its size can cause the
  // refusal.
  write_text(path, std::string(kSecretFileLimit + 1, 'k'));
  EXPECT_FALSE(read_protected_file(path, protection).has_value());
}

TEST(ProtectedFile, AFailedWriteNamesItsCauseAndKeepsTheFile) {
  TempDir dir;
  FakeUserProtection protection;
  std::filesystem::create_directory(dir / "folder");
  // A folder cannot be replaced by a file, and the system's own error text with its number reaches
  // the caller.
  auto written = write_protected_file(dir / "folder", test::kSealedKey, protection);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");

  write_text(dir / "key", "before");
  // Protection fails before the target is touched, so its message is passed on unchanged and the
  // old content survives.
  protection.fail_protect("no key store answers");
  written = write_protected_file(dir / "key", test::kSealedKey, protection);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "no key store answers");
  EXPECT_EQ(read_text(dir / "key"), "before");
}

}  // namespace
}  // namespace qv
