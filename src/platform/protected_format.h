#pragma once

// The layout of protected content:
//   "\xFFQVP", version byte, key-source byte, 8-byte key id, 12-byte nonce,
//   AES-256-GCM ciphertext, 16-byte tag.
// Everything before the ciphertext is authenticated with it. Plain text can
// never start with 0xFF (not UTF-8), so the two forms never mix.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kProtectedMagic = "\xFFQVP";
inline constexpr uint8_t kProtectedVersion = 1;
inline constexpr size_t kMasterKeySize = 32;
inline constexpr size_t kKeyIdSize = 8;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kProtectedHeaderSize = kProtectedMagic.size() + 2 + kKeyIdSize + kNonceSize;

// Where the master key that sealed a file is kept.
enum class KeySource : uint8_t {
  kSecretService = 1,
  kKeyFile = 2,
  kTest = 0x7F,  // the in-memory keys of the test fake
};

using KeyId = std::array<uint8_t, kKeyIdSize>;

// A 32-byte master key; wiped from memory when it goes.
class MasterKey {
 public:
  explicit MasterKey(std::span<const uint8_t, kMasterKeySize> bytes);
  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  ~MasterKey();

  std::span<const uint8_t, kMasterKeySize> bytes() const { return bytes_; }
  // Names the key without revealing it.
  KeyId id() const;

 private:
  std::array<uint8_t, kMasterKeySize> bytes_;
};

// A fresh key from the system's random source.
std::expected<MasterKey, std::string> generate_master_key();

struct ProtectedHeader {
  KeySource source;
  KeyId key_id;
};

// The header of protected content; none when `bytes` is not in this layout.
std::optional<ProtectedHeader> read_protected_header(std::string_view bytes);

std::expected<std::string, std::string> seal(const MasterKey& key, KeySource source,
                                             std::string_view plain);

// None when the content is not in the layout, names another key, or fails
// authentication.
std::optional<std::string> unseal(const MasterKey& key, std::string_view sealed);

}  // namespace qv
