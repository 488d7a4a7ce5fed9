/*
 * Seals text under a master key with AES-256-GCM and opens it again. Sealing builds the header,
 * encrypts with that header as authenticated data and appends the tag; opening parses the header,
 * compares its key id with the given key's, and yields text only once the tag has been verified.
 * Both directions must agree on the byte offsets, which follow from the size constants in the
 * header file.
 */
#include "platform/protected_format.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace qv {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

}  // namespace

MasterKey::MasterKey(std::span<const uint8_t, kMasterKeySize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
// Each copy of a key wipes its own bytes.
MasterKey::~MasterKey() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

KeyId MasterKey::id() const {
  // A hash under its own label, so the id says nothing usable about the key.
  static constexpr std::string_view kLabel = "quorvane key id";
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // The label is part of every stored id: changing it would give the same key another id, and
  // unseal would then refuse files already sealed.
  std::string input(kLabel);
  input.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
  KeyId id{};
  // Keeps the first 8 of the 32 digest bytes, enough to tell keys apart.
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::expected<MasterKey, std::string> generate_master_key() {
  std::array<uint8_t, kMasterKeySize> bytes{};
  if (RAND_priv_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected("the system's random source failed");
  MasterKey key(bytes);
  // The key holds its own copy by now, so the local one is wiped separately.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::optional<ProtectedHeader> read_protected_header(std::string_view bytes) {
  // The shortest valid content, an empty text, is 26 header bytes plus a 16-byte tag, 42 in all.
  // Checking this first keeps the fixed offsets below, and the subtraction in unseal, within
  // bounds.
  if (bytes.size() < kProtectedHeaderSize + kTagSize || !bytes.starts_with(kProtectedMagic))
    return std::nullopt;
  if (static_cast<uint8_t>(bytes[4]) != kProtectedVersion) return std::nullopt;
  ProtectedHeader header{static_cast<KeySource>(bytes[5]), {}};
  // The key id fills bytes 6 to 13, after four of magic, the version and the source.
  std::copy_n(bytes.begin() + 6, kKeyIdSize, header.key_id.begin());
  return header;
}

std::expected<std::string, std::string> seal(const MasterKey& key, KeySource source,
                                             std::string_view plain) {
  std::string out;
  out.reserve(kProtectedHeaderSize + plain.size() + kTagSize);
  out.append(kProtectedMagic);
  out.push_back(static_cast<char>(kProtectedVersion));
  out.push_back(static_cast<char>(source));
  const KeyId id = key.id();
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
  // Drawn anew for each call, since GCM loses its protection when a nonce repeats under one key.
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return std::unexpected("the system's random source failed");
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());

  // A view into `out`, covering all 26 header bytes; it must be used up before `out` is appended
  // to again.
  const std::string_view header(out);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  std::string cipher(plain.size(), '\0');
  std::array<unsigned char, kTagSize> tag{};
  // The order matters: the update with a null output feeds the header as authenticated data and
  // has to precede the text, and the tag exists only after the final step. GCM adds no padding, so
  // 100 bytes of text give 100 of ciphertext and 142 sealed.
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                                     nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(header),
                                    static_cast<int>(header.size())) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), bytes_of(cipher), &length, bytes_of(plain),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), bytes_of(cipher) + length, &length) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                                      tag.data()) == 1;
  if (!ok) return std::unexpected("encryption failed");
  out.append(cipher);
  out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return out;
}

std::optional<std::string> unseal(const MasterKey& key, std::string_view sealed) {
  const auto header = read_protected_header(sealed);
  if (!header || header->key_id != key.id()) return std::nullopt;
  // The nonce ends the header: bytes 14 to 25.
  const auto nonce = sealed.substr(kProtectedHeaderSize - kNonceSize, kNonceSize);
  const auto aad = sealed.substr(0, kProtectedHeaderSize);
  const auto cipher =
      sealed.substr(kProtectedHeaderSize, sealed.size() - kProtectedHeaderSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  std::string plain(cipher.size(), '\0');
  // Decryption writes to `plain` before anything is verified; the tag must be set before the final
  // step, which does the comparison.
  const bool ok = ctx &&
                  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                                     bytes_of(nonce)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &length, bytes_of(cipher),
                                    static_cast<int>(cipher.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                                      tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + length, &length) == 1;
  if (!ok) {
    // What was decrypted failed authentication, so it is wiped and never reaches the caller.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace qv
