// The Linux protection with no session bus: the master key lives in a
// private file under the config folder.

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/linux_user_protection.h"
#include "platform/protected_file.h"
#include "platform/protected_format.h"
#include "secret_texts.h"
#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempHome;
using test::write_text;

// Gives only the permission bits, since the mask drops the file type. A failed stat gives 0, which
// matches neither 0600 nor 0700, so a missing file fails a mode check.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Closes the ways to a session bus: its address, the display an autolaunch would need, and the
// runtime folder, where GLib otherwise looks for a socket named bus. The order of the members
// matters: home must be built before runtime_dir, which reads its root.
struct KeyFileHome : ::testing::Test {
  TempHome home;
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_display{"DISPLAY", std::nullopt};
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", home.root().string()};

  // Only the path is computed here. A test that plants its own file must first create the parent
  // folder, unless an earlier protect has done so.
  std::filesystem::path key_file() const {
    return home.root() / "config" / "com.tormelix.quorvane" / "protect.key";
  }
};

TEST_F(KeyFileHome, TheFirstProtectCreatesAPrivateKeyFileThatLasts) {
  const LinuxUserProtection protection;
  const auto sealed = protection.protect(test::kSealedKey);
  ASSERT_TRUE(sealed) << sealed.error();
  // Asserted before the next line dereferences the header, which is empty for content that has no
  // valid one.
  ASSERT_TRUE(read_protected_header(*sealed));
  EXPECT_EQ(read_protected_header(*sealed)->source, KeySource::kKeyFile);

  ASSERT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_file()), kMasterKeySize);
  const std::string master = read_text(key_file());

  // A second protect must reuse the key: a new one would change these bytes and leave the first
  // sealed text unopenable.
  ASSERT_TRUE(protection.protect(test::kSealedToken));
  EXPECT_EQ(read_text(key_file()), master);
  // Another process of the same user opens it.
  EXPECT_EQ(LinuxUserProtection().unprotect(*sealed), std::string(test::kSealedKey));

  // A loosened mode is taken back.
  ::chmod(key_file().c_str(), 0644);
  // Opening content is enough to bring the mode from 0644 back to 0600; no new protect is needed.
  EXPECT_TRUE(LinuxUserProtection().unprotect(*sealed));
  EXPECT_EQ(mode_of(key_file()), 0600u);
}

TEST_F(KeyFileHome, ContentUnderAnotherMasterKeyReadsAsNoKey) {
  const auto path = home.root() / "api_key";
  // This write also creates the key file and its folder, which the overwrite below relies on.
  ASSERT_TRUE(write_protected_file(path, test::kSealedKey, LinuxUserProtection()));
  const std::string sealed = read_text(path);

  // The same file under another user's master key.
  write_text(key_file(), std::string(kMasterKeySize, 'k'));
  // The planted key has the right length, so the content is refused because the key does not
  // match, not because the file is damaged.
  EXPECT_EQ(LinuxUserProtection().unprotect(sealed), std::nullopt);
  EXPECT_FALSE(read_protected_file(path, LinuxUserProtection()));

  // Reading never makes a key.
  std::filesystem::remove(key_file());
  EXPECT_EQ(LinuxUserProtection().unprotect(sealed), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
}

// A replacement key would make everything sealed under the old one unreadable for good, so protect
// reports the fault and leaves the five bytes as they are.
TEST_F(KeyFileHome, ADamagedKeyFileIsNeverReplaced) {
  std::filesystem::create_directories(key_file().parent_path());
  write_text(key_file(), "short");
  const auto sealed = LinuxUserProtection().protect(test::kSealedKey);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "the protection key file is damaged");
  EXPECT_EQ(read_text(key_file()), "short");
}

TEST_F(KeyFileHome, AFifoInThePlaceOfTheKeyFileCountsAsDamagedWithoutWaiting) {
  std::filesystem::create_directories(key_file().parent_path());
  // Opening a FIFO for reading normally waits for a writer, and none comes here, hence the helper
  // around protect.
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  const auto sealed = test::without_blocking_on(
      key_file(), [] { return LinuxUserProtection().protect(test::kSealedKey); });
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "the protection key file is damaged");
  EXPECT_TRUE(std::filesystem::is_fifo(key_file()));
}

TEST_F(KeyFileHome, WithoutAHomeNothingIsWritten) {
  // Both variables have to go, as either one can lead to a config folder. These locals are
  // destroyed before the fixture's own settings, so the environment is restored in reverse order.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  const auto sealed = LinuxUserProtection().protect(test::kSealedKey);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "no folder for the protection key (HOME is not set)");
}

TEST_F(KeyFileHome, RacingFirstWritersEndUpWithOneKey) {
  // Separate instances stand for separate processes: only the file system
  // keeps them from making two keys.
  constexpr int kWriters = 8;
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::expected<std::string, std::string>> sealed(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    writers.emplace_back([&, i] { sealed[i] = LinuxUserProtection().protect(test::kSealedToken); });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& s : sealed) {
    ASSERT_TRUE(s);
    // Every text must open with the one key left on disk, so a writer that lost the race has to
    // have sealed with the winner's key.
    EXPECT_EQ(LinuxUserProtection().unprotect(*s), std::string(test::kSealedToken));
  }
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file().parent_path()), {}), 1);
}

}  // namespace
}  // namespace qv
