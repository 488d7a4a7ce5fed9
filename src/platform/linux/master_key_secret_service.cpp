/*
 * Fetches the master key from the Secret Service through libsecret and, when asked, creates it
 * there. The entry point searches first; only when nothing usable and nothing locked turned up
 * does it generate a key, store it as hex text and search again. Search and store share one schema
 * and one attribute set, so the second search can find what the store wrote. The plain byte and
 * hex buffers filled on the way are wiped after use.
 */
#include "platform/linux/master_key_secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "platform/linux/gobject_ptr.h"

namespace qv {
namespace {

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

const SecretSchema* key_schema() {
  // SECRET_SCHEMA_NONE makes searches match the schema name as well as the attributes. The entry
  // with the null name ends the attribute list.
  static const SecretSchema schema = {"com.tormelix.quorvane.ProtectionKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

GHashTablePtr key_attributes() {
  return GHashTablePtr(
      secret_attributes_build(key_schema(), "application", "com.tormelix.quorvane", nullptr));
}

// Gives -1 for anything else, upper-case A to F included, so only the spelling key_to_hex writes
// is accepted.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The secret is the key as 64 lower-case hex digits.
std::optional<MasterKey> key_from_hex(std::string_view hex) {
  // The exact length keeps both indexes below in range; a trailing newline is already too much.
  if (hex.size() != 2 * kMasterKeySize) return std::nullopt;
  std::array<uint8_t, kMasterKeySize> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::nullopt;
    }
    // For "a7", hi is 10 and lo is 7, which gives 10 * 16 + 7 = 167.
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  MasterKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::string key_to_hex(const MasterKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Full size at once: growing the string would leave copies of key digits in freed memory.
  hex.reserve(2 * kMasterKeySize);
  for (uint8_t b : key.bytes()) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

enum class Found { kKey, kLocked, kNone };

// Looks without unlocking anything, so no prompt can appear.
Found find_key(SecretService* service, std::optional<MasterKey>& out) {
  GErrorOut error;
  auto attributes = key_attributes();
  GObjectListPtr items(secret_service_search_sync(
      service, key_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      error.out()));
  if (error) return Found::kNone;
  bool locked = false;
  for (GList* node = items.get(); node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // A locked item is only noted, since a later unlocked one may still hold a usable key; kLocked
    // is the answer when none does.
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value.get(), &length);
    // Text that is no valid key is passed over like an absent secret; `out` is written only when
    // kKey is returned.
    if (auto key = key_from_hex(std::string_view(text, length))) {
      out = std::move(key);
      return Found::kKey;
    }
  }
  return locked ? Found::kLocked : Found::kNone;
}

bool default_collection_open(SecretService* service) {
  GErrorOut error;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  return collection && !secret_collection_get_locked(collection.get());
}

bool store_key(SecretService* service, const MasterKey& key) {
  std::string hex = key_to_hex(key);
  SecretValuePtr value(secret_value_new(hex.data(), static_cast<gssize>(hex.size()), "text/plain"));
  // The SecretValue has its own copy of the digits, so this one can go before the store.
  OPENSSL_cleanse(hex.data(), hex.size());
  auto attributes = key_attributes();
  GErrorOut error;
  return secret_service_store_sync(service, key_schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, "Quorvane protection key",
                                   value.get(), nullptr, error.out());
}

}  // namespace

std::optional<MasterKey> secret_service_master_key(bool create) {
  GErrorOut error;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service) return std::nullopt;

  std::optional<MasterKey> key;
  const Found found = find_key(service.get(), key);
  if (found == Found::kKey) return key;
  // A locked item may be the existing key, so nothing is created beside it: a second key could not
  // open what the first one sealed.
  if (found == Found::kLocked || !create) return std::nullopt;

  // Storing into a locked collection would ask the user to unlock it.
  if (!default_collection_open(service.get())) return std::nullopt;
  auto fresh = generate_master_key();
  if (!fresh || !store_key(service.get(), *fresh)) return std::nullopt;
  // Read back what the service kept, so that a racing store cannot leave us
  // sealing with a key that was replaced.
  if (find_key(service.get(), key) == Found::kKey) return key;
  return std::nullopt;
}

}  // namespace qv
