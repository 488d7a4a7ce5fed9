/*
 * Seals texts under master keys with known bytes and checks the resulting layout, the key ids and
 * the refusal of altered content. The header can be read without the key and tells which source
 * and key id are needed; unseal then needs that very key and every byte intact. Lengths and
 * offsets are written out as numbers, so a change to the stored format shows up here.
 */
#include "platform/protected_format.h"

#include <gtest/gtest.h>

#include "secret_texts.h"

namespace qv {
namespace {

// Fills the whole key with one byte, so equal arguments give equal keys and different ones give
// different keys.
MasterKey key_of(uint8_t fill) {
  std::array<uint8_t, kMasterKeySize> bytes{};
  bytes.fill(fill);
  return MasterKey(bytes);
}

TEST(ProtectedFormat, SealedContentHasTheDocumentedLayout) {
  const auto key = key_of(7);
  const auto sealed = seal(key, KeySource::kKeyFile, test::kSealedKey);
  ASSERT_TRUE(sealed);
  // The 26 bytes are magic 4, version 1, source 1, key id 8 and nonce 12; the tag adds 16. For the
  // four characters of this text that makes 46.
  ASSERT_EQ(sealed->size(), 26 + test::kSealedKey.size() + 16);
  EXPECT_EQ(sealed->substr(0, 4), "\xFFQVP");
  EXPECT_EQ(static_cast<uint8_t>((*sealed)[4]), 1);
  EXPECT_EQ(static_cast<uint8_t>((*sealed)[5]), 2);
  const auto id = key.id();
  EXPECT_EQ(sealed->substr(6, 8), std::string(id.begin(), id.end()));
  EXPECT_EQ(sealed->find(test::kSealedKey), std::string::npos);

  const auto header = read_protected_header(*sealed);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->source, KeySource::kKeyFile);
  EXPECT_EQ(header->key_id, id);

  // A fresh nonce each time: the same text never seals the same way twice.
  const auto again = seal(key, KeySource::kKeyFile, test::kSealedKey);
  // Compares from offset 14, where the nonce starts, because the bytes before it are the same for
  // the same key and source.
  EXPECT_NE(sealed->substr(14), again->substr(14));
  EXPECT_EQ(unseal(key, *sealed), std::string(test::kSealedKey));
  EXPECT_EQ(unseal(key, *again), std::string(test::kSealedKey));
}

TEST(ProtectedFormat, KeyIdsTellKeysApart) {
  EXPECT_NE(key_of(1).id(), key_of(2).id());
  EXPECT_EQ(key_of(1).id(), key_of(1).id());
  const auto fresh = generate_master_key();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id(), key_of(0).id());
}

TEST(ProtectedFormat, AnyChangedByteOrAnotherKeyOpensNothing) {
  const auto key = key_of(3);
  const std::string sealed = *seal(key, KeySource::kSecretService, test::kSealedToken);
  EXPECT_EQ(unseal(key_of(4), sealed), std::nullopt);

  // One flipped bit in each region: magic, version, source, key id, nonce,
  // ciphertext, tag.
  for (size_t at : {0u, 4u, 5u, 9u, 20u, 30u, static_cast<unsigned>(sealed.size() - 1)}) {
    std::string damaged = sealed;
    // This text has 20 characters, so the sealed size is 62: offset 20 falls in the nonce (14 to
    // 25), 30 in the ciphertext (26 to 45) and 61 is the tag's last byte.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    EXPECT_EQ(unseal(key, damaged), std::nullopt) << "byte " << at;
  }
  EXPECT_EQ(unseal(key, sealed.substr(0, sealed.size() - 1)), std::nullopt);
  EXPECT_EQ(unseal(key, sealed + "x"), std::nullopt);
  EXPECT_EQ(unseal(key, ""), std::nullopt);
  // At 54 characters this exceeds the 42 of header and tag, so the missing magic must be what
  // rejects it, not the length.
  EXPECT_EQ(read_protected_header("sk-plain-text-that-is-long-enough-for-a-header-and-tag"),
            std::nullopt);
}

TEST(ProtectedFormat, TheEmptyTextSealsAndOpens) {
  const auto key = key_of(9);
  const auto sealed = seal(key, KeySource::kTest, "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 26u + 16u);
  // An empty string is a successful result, distinct from the nullopt of a failed opening.
  EXPECT_EQ(unseal(key, *sealed), std::string());
}

}  // namespace
}  // namespace qv
