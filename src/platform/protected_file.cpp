/*
 * Reads and writes short secret texts through the UserProtection its caller passes in. A read
 * tries to unprotect the file's bytes and otherwise takes them as plain text; both ways end in the
 * same check and trim. A write seals before it touches the file, so a failed seal leaves the old
 * content.
 */
#include "platform/protected_file.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unicode.h"
#include "platform/protected_format.h"

namespace qv {
namespace {

static_assert(kProtectedHeaderSize + kProtectedTextLimit + kTagSize <= kSecretFileLimit,
              "a protected text of the longest kind must be read back");

// Wipes a buffer that held secret text when it goes out of scope.
class Wiped {
 public:
  // Holds a reference: the string must be declared before this object and outlive it.
  explicit Wiped(std::string& text) : text_(text) {}
  ~Wiped() { OPENSSL_cleanse(text_.data(), text_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  std::string& text_;
};

std::optional<ProtectedText> trimmed_text(std::string_view bytes, TextForm form) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const auto trimmed = trim_white_space(bytes);
  if (trimmed.empty()) return std::nullopt;
  // Copied out of the view, because the callers wipe the buffer beneath it on return.
  return ProtectedText{std::string(trimmed), form};
}

}  // namespace

std::optional<ProtectedText> read_protected_file(const std::filesystem::path& path,
                                                 const UserProtection& protection) {
  auto bytes = read_bounded_file(path, kSecretFileLimit);
  if (!bytes) return std::nullopt;
  Wiped wipe_bytes(*bytes);
  if (auto plain = protection.unprotect(*bytes)) {
    Wiped wipe_plain(*plain);
    return trimmed_text(*plain, TextForm::kProtected);
  }
  // Content in the sealed layout that would not open starts with 0xFF, so the UTF-8 check answers
  // none instead of passing it off as text.
  return trimmed_text(*bytes, TextForm::kPlain);
}

std::expected<void, std::string> write_protected_file(const std::filesystem::path& path,
                                                      std::string_view text,
                                                      const UserProtection& protection) {
  // A longer text would be written, and then read back as no text at all.
  if (text.size() > kProtectedTextLimit)
    return std::unexpected(fmt::format("the value is longer than {} bytes", kProtectedTextLimit));
  auto sealed = protection.protect(text);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto written = write_file_atomic(path, *sealed, 0600); !written)
    return std::unexpected(written.error().text());
  return {};
}

}  // namespace qv
