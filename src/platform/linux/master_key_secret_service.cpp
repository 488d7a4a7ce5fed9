#include "platform/linux/master_key_secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace qv {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

const SecretSchema* key_schema() {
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

HashTablePtr key_attributes() {
  return HashTablePtr(
      secret_attributes_build(key_schema(), "application", "com.tormelix.quorvane", nullptr));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The secret is the key as 64 lower-case hex digits.
std::optional<MasterKey> key_from_hex(std::string_view hex) {
  if (hex.size() != 2 * kMasterKeySize) return std::nullopt;
  std::array<uint8_t, kMasterKeySize> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::nullopt;
    }
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  MasterKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::string key_to_hex(const MasterKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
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
  GError* raw_error = nullptr;
  auto attributes = key_attributes();
  ItemListPtr items(secret_service_search_sync(
      service, key_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw_error));
  ErrorPtr error(raw_error);
  if (error) return Found::kNone;
  bool locked = false;
  for (GList* node = items.get(); node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value.get(), &length);
    if (auto key = key_from_hex(std::string_view(text, length))) {
      out = std::move(key);
      return Found::kKey;
    }
  }
  return locked ? Found::kLocked : Found::kNone;
}

bool default_collection_open(SecretService* service) {
  GError* raw_error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  return collection && !secret_collection_get_locked(collection.get());
}

bool store_key(SecretService* service, const MasterKey& key) {
  std::string hex = key_to_hex(key);
  SecretValuePtr value(secret_value_new(hex.data(), static_cast<gssize>(hex.size()), "text/plain"));
  OPENSSL_cleanse(hex.data(), hex.size());
  auto attributes = key_attributes();
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_service_store_sync(service, key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                "Quorvane protection key", value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  return stored;
}

}  // namespace

std::optional<MasterKey> secret_service_master_key(bool create) {
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!service) return std::nullopt;

  std::optional<MasterKey> key;
  const Found found = find_key(service.get(), key);
  if (found == Found::kKey) return key;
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
