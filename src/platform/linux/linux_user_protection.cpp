/*
 * Seals content under the Secret Service's key or, when that gives none, the key file's, and
 * writes which of them into the sealed header. Opening reads that header first and asks only the
 * place it names, without falling back to the other. Only sealing may create a key.
 */
#include "platform/linux/linux_user_protection.h"

#include "platform/linux/master_key_file.h"
#include "platform/linux/master_key_secret_service.h"
#include "platform/protected_format.h"

namespace qv {

std::expected<std::string, std::string> LinuxUserProtection::protect(std::string_view plain) const {
  std::unique_lock lock(create_mutex_);
  if (auto key = secret_service_master_key(/*create=*/true)) {
    // The lock covers finding or creating the key; sealing works on this call's own copy and needs
    // none.
    lock.unlock();
    return seal(*key, KeySource::kSecretService, plain);
  }
  const auto path = master_key_file_path();
  if (!path) return std::unexpected("no folder for the protection key (HOME is not set)");
  auto key = load_or_create_master_key_file(*path);
  lock.unlock();
  if (!key) return std::unexpected(key.error());
  return seal(*key, KeySource::kKeyFile, plain);
}

std::optional<std::string> LinuxUserProtection::unprotect(std::string_view sealed) const {
  const auto header = read_protected_header(sealed);
  if (!header) return std::nullopt;
  std::optional<MasterKey> key;
  switch (header->source) {
    case KeySource::kSecretService:
      // A key created now could not open content sealed earlier, so none is made.
      key = secret_service_master_key(/*create=*/false);
      break;
    case KeySource::kKeyFile:
      if (const auto path = master_key_file_path()) key = load_master_key_file(*path);
      break;
    default:
      break;
  }
  if (!key) return std::nullopt;
  return unseal(*key, sealed);
}

}  // namespace qv
