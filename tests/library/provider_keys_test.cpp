#include "commands/library/provider_keys.h"

#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/fake/fake_user_protection.h"
#include "platform/protected_file.h"
#include "platform/protected_format.h"
#include "secret_texts.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

struct KeyStoreTest : ::testing::Test {
  TempHome home;
  AppState state;
  FakeUserProtection protection;

  KeyStoreTest() { std::filesystem::create_directories(home.data_folder()); }

  std::filesystem::path file(const ProviderKeySlot& slot) const {
    return home.data_folder() / slot.file_name;
  }
  std::optional<std::string> cache(const ProviderKeySlot& slot) {
    return (state.*slot.cache).get().value();
  }
  CommandResult set(const ProviderKeySlot& slot, std::string_view key) {
    return set_provider_key(slot, state, key, protection);
  }
  CommandResult get(const ProviderKeySlot& slot, std::string_view window = "main") {
    return get_provider_key(slot, state, window, protection);
  }
  void poison(const ProviderKeySlot& slot) {
    try {
      (void)(state.*slot.cache).with([](auto&) -> int { throw std::runtime_error("task failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(KeyStoreTest, SetStoresTheTrimmedKeyProtectedThenGetAndDeleteFollow) {
  const std::string sent = "  " + std::string(test::kKeyX) + "\n";
  EXPECT_EQ(set(kClaudeKeySlot, sent), JsonValue(nullptr));

  const std::string content = read_text(file(kClaudeKeySlot));
  EXPECT_TRUE(content.starts_with("\xFFQVP"));
  EXPECT_EQ(content.find(test::kKeyX), std::string::npos);
  EXPECT_EQ(mode_of(file(kClaudeKeySlot)), 0600u);
  EXPECT_EQ(cache(kClaudeKeySlot), std::string(test::kKeyX));
  EXPECT_EQ(get(kClaudeKeySlot), JsonValue(test::kKeyX));

  EXPECT_EQ(delete_provider_key(kClaudeKeySlot, state), JsonValue(nullptr));
  EXPECT_FALSE(std::filesystem::exists(file(kClaudeKeySlot)));
  EXPECT_EQ(cache(kClaudeKeySlot), std::nullopt);
  EXPECT_EQ(get(kClaudeKeySlot), JsonValue(nullptr));
}

TEST_F(KeyStoreTest, EachProviderKeepsItsOwnFileCacheAndFailureText) {
  struct Row {
    const ProviderKeySlot& slot;
    std::string_view key;
    const char* file_name;
    const char* failure;
  };
  const Row rows[] = {
      {kClaudeKeySlot, test::kClaudeCanary, "api_key", "Failed to save API key: "},
      {kOpenAiKeySlot, test::kOpenAiCanary, "openai_key", "Failed to save OpenAI key: "},
      {kGeminiKeySlot, test::kGeminiCanary, "gemini_key", "Failed to save Gemini key: "},
      {kAiandKeySlot, test::kAiandCanary, "aiand_key", "Failed to save Ai& key: "},
  };
  for (const auto& row : rows) ASSERT_EQ(set(row.slot, row.key), JsonValue(nullptr));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_name);
    auto stored = read_protected_file(home.data_folder() / row.file_name, protection);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->text == row.key);
    EXPECT_TRUE(cache(row.slot) == std::string(row.key));
  }

  // A folder in the way of one file fails that provider alone, with its text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_name);
    std::filesystem::remove(home.data_folder() / row.file_name);
    std::filesystem::create_directory(home.data_folder() / row.file_name);
    EXPECT_EQ(set(row.slot, "new"), CommandResult(std::unexpected(std::string(row.failure) +
                                                                  "Is a directory (os error 21)")));
    EXPECT_TRUE(cache(row.slot) == std::string(row.key));
  }
}

TEST_F(KeyStoreTest, AFolderNamedOpenAiKeyFailsTheSetAndKeepsTheOldCache) {
  ASSERT_TRUE((state.openai_key).set(std::string(test::kKeyOne)));
  std::filesystem::create_directories(file(kOpenAiKeySlot));
  EXPECT_EQ(set(kOpenAiKeySlot, test::kKeyX),
            CommandResult(std::unexpected(
                std::string("Failed to save OpenAI key: Is a directory (os error 21)"))));
  EXPECT_EQ(get(kOpenAiKeySlot), JsonValue(test::kKeyOne));
}

TEST_F(KeyStoreTest, AFailedProtectionWritesNothingAndKeepsTheCache) {
  ASSERT_EQ(set(kGeminiKeySlot, test::kKeyOne), JsonValue(nullptr));
  const std::string before = read_text(file(kGeminiKeySlot));
  protection.fail_protect("the key store is locked");
  EXPECT_EQ(set(kGeminiKeySlot, test::kKeyX),
            CommandResult(std::unexpected(
                std::string("Failed to save Gemini key: the key store is locked"))));
  EXPECT_EQ(read_text(file(kGeminiKeySlot)), before);
  EXPECT_EQ(cache(kGeminiKeySlot), std::string(test::kKeyOne));
}

TEST_F(KeyStoreTest, AKeyTooLongToReadBackIsRefusedAndNothingIsWritten) {
  // The longest key, blanks around it aside, is kept and read back at the next start.
  const std::string longest(kProtectedTextLimit, 'k');
  EXPECT_EQ(set(kClaudeKeySlot, " " + longest + "\n"), JsonValue(nullptr));
  AppState next_start;
  restore_provider_keys(next_start, protection);
  EXPECT_EQ(next_start.api_key.get().value(), longest);

  ASSERT_EQ(set(kOpenAiKeySlot, test::kKeyOne), JsonValue(nullptr));
  const std::string before = read_text(file(kOpenAiKeySlot));
  for (const size_t size : {kProtectedTextLimit + 1, size_t{10} << 20}) {
    EXPECT_EQ(set(kOpenAiKeySlot, std::string(size, 'k')),
              CommandResult(std::unexpected(
                  std::string("Failed to save OpenAI key: the value is longer than 8192 bytes"))))
        << size;
    EXPECT_EQ(read_text(file(kOpenAiKeySlot)), before);
    EXPECT_EQ(cache(kOpenAiKeySlot), std::string(test::kKeyOne));
  }
  EXPECT_EQ(set(kGeminiKeySlot, std::string(kProtectedTextLimit + 1, 'k')),
            CommandResult(std::unexpected(
                std::string("Failed to save Gemini key: the value is longer than 8192 bytes"))));
  EXPECT_FALSE(std::filesystem::exists(file(kGeminiKeySlot)));
}

TEST_F(KeyStoreTest, AWhiteSpaceKeyCountsUntilTheNextStart) {
  EXPECT_EQ(set(kAiandKeySlot, " \t\n"), JsonValue(nullptr));
  EXPECT_EQ(cache(kAiandKeySlot), std::string());
  EXPECT_EQ(get(kAiandKeySlot), JsonValue(""));
  EXPECT_EQ(protection.unprotect(read_text(file(kAiandKeySlot))), std::string());

  AppState next_start;
  restore_provider_keys(next_start, protection);
  EXPECT_EQ(next_start.aiand_key.get().value(), std::nullopt);
}

TEST_F(KeyStoreTest, GetPrefersTheCacheAndReadsTheFileWithoutCachingIt) {
  ASSERT_TRUE(write_protected_file(file(kClaudeKeySlot), test::kKeyOne, protection));
  EXPECT_EQ(get(kClaudeKeySlot), JsonValue(test::kKeyOne));
  EXPECT_EQ(cache(kClaudeKeySlot), std::nullopt);

  ASSERT_TRUE(state.api_key.set(std::string(test::kKeyX)));
  EXPECT_EQ(get(kClaudeKeySlot), JsonValue(test::kKeyX));

  // A plain file of an earlier version answers too.
  write_text(file(kOpenAiKeySlot), std::string(test::kKeyOne) + "\r\n");
  EXPECT_EQ(get(kOpenAiKeySlot), JsonValue(test::kKeyOne));
}

TEST_F(KeyStoreTest, OnlyTheMainWindowMayReadAKey) {
  ASSERT_TRUE(state.api_key.set(std::string(test::kKeyX)));
  for (const char* window : {"overlay", "image_viewer", "", "Main", "main "}) {
    EXPECT_EQ(get(kClaudeKeySlot, window),
              CommandResult(std::unexpected(std::string("Not allowed from this window"))))
        << '"' << window << '"';
  }
}

TEST_F(KeyStoreTest, DeleteWithoutAFileEmptiesTheCache) {
  ASSERT_TRUE(state.gemini_key.set(std::string(test::kKeyX)));
  EXPECT_EQ(delete_provider_key(kGeminiKeySlot, state), JsonValue(nullptr));
  EXPECT_EQ(cache(kGeminiKeySlot), std::nullopt);
}

TEST_F(KeyStoreTest, APoisonedLockIsAnsweredAfterTheFileWork) {
  poison(kClaudeKeySlot);
  const CommandResult lock_failure = std::unexpected(std::string(kLockFailureText));

  EXPECT_EQ(set(kClaudeKeySlot, test::kKeyX), lock_failure);
  EXPECT_EQ(protection.unprotect(read_text(file(kClaudeKeySlot))), std::string(test::kKeyX));
  EXPECT_EQ(get(kClaudeKeySlot), lock_failure);
  EXPECT_EQ(delete_provider_key(kClaudeKeySlot, state), lock_failure);
  EXPECT_FALSE(std::filesystem::exists(file(kClaudeKeySlot)));

  // The other providers go on working.
  EXPECT_EQ(set(kOpenAiKeySlot, test::kKeyOne), JsonValue(nullptr));
  EXPECT_EQ(get(kOpenAiKeySlot), JsonValue(test::kKeyOne));
}

TEST_F(KeyStoreTest, RestoreLoadsEveryFormAndRewritesPlainKeysProtected) {
  write_text(file(kGeminiKeySlot), std::string(test::kKeyOne) + "\n");
  write_text(file(kAiandKeySlot), "  \n\t");
  // Sealed for another user: reads as no key and stays as it is.
  FakeUserProtection other_user(2);
  ASSERT_TRUE(write_protected_file(file(kClaudeKeySlot), test::kClaudeCanary, other_user));
  const std::string foreign = read_text(file(kClaudeKeySlot));
  write_text(file(kOpenAiKeySlot), "sk-\xFF");

  restore_provider_keys(state, protection);

  EXPECT_EQ(cache(kGeminiKeySlot), std::string(test::kKeyOne));
  const std::string rewritten = read_text(file(kGeminiKeySlot));
  EXPECT_TRUE(rewritten.starts_with("\xFFQVP"));
  EXPECT_EQ(mode_of(file(kGeminiKeySlot)), 0600u);
  auto reread = read_protected_file(file(kGeminiKeySlot), protection);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->form, TextForm::kProtected);
  EXPECT_EQ(reread->text, test::kKeyOne);

  EXPECT_EQ(cache(kAiandKeySlot), std::nullopt);
  EXPECT_EQ(read_text(file(kAiandKeySlot)), "  \n\t");
  EXPECT_EQ(cache(kClaudeKeySlot), std::nullopt);
  EXPECT_EQ(read_text(file(kClaudeKeySlot)), foreign);
  EXPECT_EQ(cache(kOpenAiKeySlot), std::nullopt);
  EXPECT_EQ(read_text(file(kOpenAiKeySlot)), "sk-\xFF");
}

TEST_F(KeyStoreTest, RestoreKeepsAPlainKeyWhenTheRewriteFails) {
  write_text(file(kClaudeKeySlot), std::string(test::kKeyOne));
  protection.fail_protect("no key store");
  restore_provider_keys(state, protection);
  EXPECT_EQ(cache(kClaudeKeySlot), std::string(test::kKeyOne));
  EXPECT_EQ(read_text(file(kClaudeKeySlot)), test::kKeyOne);
}

}  // namespace
}  // namespace qv
