/*
 * Seals and opens content under a key computed from the user number alone. Two instances with the
 * same number can therefore open each other's content, even in separate runs.
 */
#include "platform/fake/fake_user_protection.h"

#include <openssl/evp.h>

#include <array>

#include "platform/protected_format.h"

namespace qv {
namespace {

MasterKey key_of_user(int user) {
  const std::string seed = "fake user " + std::to_string(user);
  std::array<uint8_t, kMasterKeySize> bytes{};
  unsigned int length = 0;
  // SHA-256 writes 32 bytes whatever the array's size, so kMasterKeySize must not be smaller.
  EVP_Digest(seed.data(), seed.size(), bytes.data(), &length, EVP_sha256(), nullptr);
  return MasterKey(bytes);
}

}  // namespace

FakeUserProtection::FakeUserProtection(int user) : user_(user) {}

std::expected<std::string, std::string> FakeUserProtection::protect(std::string_view plain) const {
  if (failure_) return std::unexpected(*failure_);
  return seal(key_of_user(user_), KeySource::kTest, plain);
}

std::optional<std::string> FakeUserProtection::unprotect(std::string_view sealed) const {
  const auto header = read_protected_header(sealed);
  // Content sealed under another kind of key gives none before any key is computed.
  if (!header || header->source != KeySource::kTest) return std::nullopt;
  return unseal(key_of_user(user_), sealed);
}

}  // namespace qv
