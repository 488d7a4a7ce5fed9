#include "commands/library/documents.h"

#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/files.h"
#include "base/lower_case.h"
#include "base/unicode.h"

namespace qv {
namespace {

void ignore_poppler_message(const std::string&, void*) {}

// poppler reports damaged files on standard error by default; the command must
// log nothing, and its own error text already says what failed.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });
}

// A PDF is read whole, as its text may be anywhere in it; past this size it is
// refused rather than held in memory. Text-heavy books stay far below it.
constexpr size_t kPdfFileLimit = size_t{256} * 1024 * 1024;
static_assert(kPdfFileLimit <= static_cast<size_t>(std::numeric_limits<int>::max()),
              "poppler takes the length as an int");

// A path with a NUL in it would name a different, shorter path to the system.
std::expected<void, std::string> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(std::string("the path contains a NUL character"));
  return {};
}

// The text of the pages in order, one blank line between them, up to the first
// page that takes it past `limit` bytes: the later pages are never extracted.
std::expected<std::string, std::string> pdf_text(const std::string& path, size_t limit) {
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  // Read the bytes ourselves so that only a regular file is ever opened.
  auto data = read_regular_file(path, kPdfFileLimit);
  if (!data) return std::unexpected(data.error());

  silence_poppler();
  // The document reads from `data` without copying it; `data` outlives it.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data->data(), static_cast<int>(data->size())));
  if (!doc) return std::unexpected(std::string("not a PDF document, or a damaged one"));
  if (doc->is_locked()) return std::unexpected(std::string("the document is password protected"));

  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages && text.size() <= limit; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return std::unexpected(fmt::format("page {} cannot be read", i + 1));
    const auto bytes =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string_view page_text(bytes.data(), bytes.size());
    // poppler closes each page with line feeds and a form feed; pages are
    // joined by one blank line instead.
    while (!page_text.empty() && (page_text.back() == '\n' || page_text.back() == '\f'))
      page_text.remove_suffix(1);
    if (i > 0) text += "\n\n";
    text += page_text;
  }
  return text;
}

// Only the bytes up to `limit`, and the one after it that tells whether the
// cut splits a character, are read: a file of any size costs the same. Only
// what is answered must be UTF-8; the bytes past the cut are never looked at.
std::expected<std::string, std::string> plain_text(const std::string& path, size_t limit) {
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  auto data = read_file_head(path, limit + 1);
  if (!data) return std::unexpected(data.error());
  data->resize(cut_on_character_boundary(*data, limit).size());
  if (!is_valid_utf8(*data)) return std::unexpected(std::string("data is not valid UTF-8"));
  return std::move(*data);
}

}  // namespace

std::string_view document_extension(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view cut_on_character_boundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Step back over continuation bytes to the start of the character cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::expected<std::string, std::string> extract_document_text(std::string_view path) {
  const std::string file(path);
  if (to_lower_full(document_extension(path)) == "pdf") {
    auto text = pdf_text(file, DOCUMENT_TEXT_LIMIT);
    if (!text) return std::unexpected("PDF extraction failed: " + text.error());
    text->resize(cut_on_character_boundary(*text, DOCUMENT_TEXT_LIMIT).size());
    return text;
  }
  auto text = plain_text(file, DOCUMENT_TEXT_LIMIT);
  if (!text) return std::unexpected("Failed to read file: " + text.error());
  return text;
}

}  // namespace qv
