#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// The most bytes of text one reference document gives.
inline constexpr size_t DOCUMENT_TEXT_LIMIT = 60000;

// The extension of a path: the text after the last "." of its final component
// ("\" and "/" both separate components); empty when the component has no "."
// or only a leading one.
std::string_view document_extension(std::string_view path);

// The longest prefix of valid UTF-8 text that is at most `limit` bytes and ends
// on a character boundary.
std::string_view cut_on_character_boundary(std::string_view text, size_t limit);

// The text of the document at `path`: PDFs (by extension, any case) through the
// PDF extractor, anything else as UTF-8; cut to DOCUMENT_TEXT_LIMIT. Only what
// the cut keeps is read (a text file's first bytes, a PDF's first pages), so a
// document of any length costs about the same. Fails with "PDF extraction
// failed: {}" or "Failed to read file: {}"; a PDF larger than 256 MiB is
// refused. Only regular files are read. Logs nothing.
std::expected<std::string, std::string> extract_document_text(std::string_view path);

}  // namespace qv
