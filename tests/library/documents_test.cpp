/*
 * Checks how a document's path becomes text: the extension picks the PDF or the plain text route,
 * and the route taken shows in the prefix of the error. Both routes are held to the same limit of
 * 60,000 bytes, cut on a character boundary, and must not read on past it. The tests write their
 * files into a fresh temporary folder and compare whole answers or error texts, using sparse files
 * and PDF pages that cannot be opened to show where reading stops.
 */
#include "commands/library/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/pdf_maker.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::make_pdf;
using test::TempDir;
using test::write_text;

// A dot that begins the name starts no extension, so ".pdf" has none while "..pdf" has "pdf". A
// backslash ends a component as a slash does: in "docs.pdf\notes" the last component is "notes",
// without a dot. Case is kept as written.
TEST(DocumentExtension, IsTheTextAfterTheLastDotOfTheFinalComponent) {
  struct Case {
    std::string_view path;
    std::string_view extension;
  };
  const Case cases[] = {
      {"/home/u/Report.PDF", "PDF"},
      {"archive.txt.pdf", "pdf"},
      {"archive.pdf.txt", "txt"},
      {"/docs/.pdf", ""},
      {"/docs/..pdf", "pdf"},
      {"/docs.pdf/notes", ""},
      {"C:\\Users\\u\\docs.pdf\\notes", ""},
      {"C:\\Users\\u\\notes.Md", "Md"},
      {"name.", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(document_extension(c.path), c.extension) << c.path;
}

TEST(ExtractDocumentText, RoutesByExtension) {
  TempDir dir;
  // The same plain text under each name: the PDF route refuses it, the text
  // route answers it.
  struct Case {
    std::string name;
    bool pdf_route;
  };
  // The backslash is an ordinary character in a Linux file name, so "dir.pdf\notes" is one file in
  // the folder, yet its extension is still looked for after the backslash.
  const Case cases[] = {
      {"Report.PDF", true},       {"archive.txt.pdf", true}, {"x.pdf", true},
      {"notes.TXT", false},       {"readme.md", false},      {"noextension", false},
      {"archive.pdf.txt", false}, {".pdf", false},           {"dir.pdf\\notes", false},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, "plain words\n");
    auto text = extract_document_text((dir / c.name).string());
    if (c.pdf_route) {
      ASSERT_FALSE(text) << c.name;
      EXPECT_TRUE(text.error().starts_with("PDF extraction failed: ")) << text.error();
    } else {
      EXPECT_EQ(text, "plain words\n") << c.name;
    }
  }
}

TEST(ExtractDocumentText, KeepsTextUnchanged) {
  TempDir dir;
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF"
      "bom stays\r\n",
      "  \ttabs, \"quotes\" and \u00E9\n\n",
  };
  // The byte order mark, the CRLF and the trailing blank lines must all come back, so nothing on
  // the text route may trim or convert.
  for (const auto& content : cases) {
    write_text(dir / "f.txt", content);
    EXPECT_EQ(extract_document_text((dir / "f.txt").string()), content);
  }
}

TEST(ExtractDocumentText, CutsAtTheLimitOnACharacterBoundary) {
  TempDir dir;
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string content;
    size_t expected_size;
  };
  // A character that would straddle byte 60,000 is dropped whole. After 59,999 letters the euro
  // sign has one byte inside the limit and two outside, so 59,999 bytes remain; after 59,997 it
  // fits exactly.
  const Case cases[] = {
      {std::string(60000, 'a'), 60000},
      {std::string(60001, 'a'), 60000},
      {std::string(59999, 'a') + euro, 59999},         // bytes 59,999..60,001
      {std::string(59998, 'a') + euro + "b", 59998},   // bytes 59,998..60,000
      {std::string(59997, 'a') + euro + "bc", 60000},  // ends right at the limit
      {std::string(200000, 'a'), 60000},
  };
  for (const auto& c : cases) {
    write_text(dir / "long.md", c.content);
    auto text = extract_document_text((dir / "long.md").string());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), c.expected_size);
    EXPECT_EQ(*text, c.content.substr(0, c.expected_size));
  }
}

TEST(ExtractDocumentText, ReadsEveryPageOfAPdf) {
  TempDir dir;
  write_text(dir / "two.pdf", make_pdf({"First page words", "Second page words"}));
  auto text = extract_document_text((dir / "two.pdf").string());
  // Pages in order, one blank line between them.
  EXPECT_EQ(text, "First page words\n\nSecond page words");
}

// A sparse file: `head` at its start, a byte that is not UTF-8 far past the
// cut, and `size` bytes in all, nearly none of them on disk.
void write_sparse(const std::filesystem::path& path, const std::string& head, off_t size) {
  write_text(path, head);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Writing far past the end leaves a hole before the byte, and ftruncate then extends the file to
  // its full size with another. An ASSERT here returns from this helper alone; the calling test
  // goes on.
  ASSERT_EQ(::pwrite(fd.get(), "\xFF", 1, size / 2), 1);
  ASSERT_EQ(::ftruncate(fd.get(), size), 0);
}

TEST(ExtractDocumentText, ReadsATextFileOnlyUpToTheCut) {
  TempDir dir;
  std::string head;
  while (head.size() < 70000) head += fmt::format("line {} \u00E9\u20AC\n", head.size());
  // Sixteen GiB: read whole, it could not even be held in memory.
  const off_t huge = off_t{16} << 30;
  write_sparse(dir / "huge.txt", head, huge);
  auto text = extract_document_text((dir / "huge.txt").string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string(cut_on_character_boundary(head, DOCUMENT_TEXT_LIMIT)));
  // The lines hold two- and three-byte characters, so the cut may fall inside one and give up a
  // few bytes, but never a whole line.
  EXPECT_GE(text->size(), DOCUMENT_TEXT_LIMIT - 3);

  // What is answered must still be UTF-8.
  std::string bad_head = head;
  // Byte 1000 lies before the cut and so must be noticed, unlike the bad byte write_sparse puts in
  // the middle of the file, which the first half of this test expects to go unseen.
  bad_head[1000] = '\xFF';
  write_sparse(dir / "bad.md", bad_head, huge);
  EXPECT_EQ(extract_document_text((dir / "bad.md").string()),
            std::unexpected(std::string("Failed to read file: data is not valid UTF-8")));
}

TEST(ExtractDocumentText, StopsExtractingPdfPagesAtTheCut) {
  TempDir dir;
  std::vector<std::string> pages;
  std::string joined;
  // Builds the expected text beside the pages, with the same blank line between them, until it is
  // over 2000 bytes past the limit. The cut therefore falls among pages that can be read.
  for (size_t i = 1; joined.size() <= DOCUMENT_TEXT_LIMIT + 2000; ++i) {
    pages.push_back(fmt::format("Page {} of many", i));
    if (i > 1) joined += "\n\n";
    joined += pages.back();
  }
  // The pages after the cut cannot be opened: a reader that went on would fail.
  write_text(dir / "many.pdf", make_pdf(pages, 50));
  auto text = extract_document_text((dir / "many.pdf").string());
  ASSERT_TRUE(text) << text.error();
  // The text is plain ASCII, so the cut is at exactly the limit.
  EXPECT_EQ(*text, joined.substr(0, DOCUMENT_TEXT_LIMIT));

  // The same unopenable pages before the cut fail the extraction.
  write_text(dir / "short.pdf", make_pdf({"Only page"}, 1));
  EXPECT_EQ(extract_document_text((dir / "short.pdf").string()),
            std::unexpected(std::string("PDF extraction failed: page 2 cannot be read")));
}

TEST(ExtractDocumentText, RefusesAPdfTooLargeToHold) {
  TempDir dir;
  // 257 MiB is one more than the 268435456 bytes (256 MiB) named in the error.
  write_sparse(dir / "huge.pdf", "%PDF-1.4\n", off_t{257} << 20);
  EXPECT_EQ(extract_document_text((dir / "huge.pdf").string()),
            std::unexpected(
                std::string("PDF extraction failed: the file is larger than 268435456 bytes")));
}

TEST(ExtractDocumentText, AnswersFailuresWithTheirRoute) {
  TempDir dir;
  // The explicit length of 6 keeps the NUL bytes in the string; without it the text would end
  // after "h". The leading 0xFF can never occur in UTF-8.
  write_text(dir / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  write_text(dir / "ok.txt", "fine");
  write_text(dir / "broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n%%EOF\n");
  std::filesystem::create_directory(dir / "folder.md");
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"missing.txt", "Failed to read file: No such file or directory (os error 2)"},
      {"missing.pdf", "PDF extraction failed: No such file or directory (os error 2)"},
      {"utf16.txt", "Failed to read file: data is not valid UTF-8"},
      {"folder.md", "Failed to read file: not a regular file"},
      {"broken.pdf", "PDF extraction failed: not a PDF document, or a damaged one"},
      // The system would see only "ok.txt".
      {std::string("ok.txt\0.md", 10), "Failed to read file: the path contains a NUL character"},
  };
  for (const auto& c : cases) {
    // The command logs nothing, however the extractor feels about the file.
    testing::internal::CaptureStderr();
    auto text = extract_document_text((dir / c.name).string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(text, std::unexpected(c.error)) << c.name;
  }
}

TEST(ExtractDocumentText, AnswersAFifoAtOnce) {
  TempDir dir;
  const auto fifo = dir / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, so the command runs on another thread
  // and the wait has a limit. The future's destructor waits for its task too, which is why a
  // blocked reader has to be released before the test can fail.
  auto result =
      std::async(std::launch::async, [&] { return extract_document_text(fifo.string()); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    write_text(fifo, "");  // release the blocked reader so the test ends
    FAIL() << "a FIFO held the command up";
  }
  EXPECT_EQ(result.get(), std::unexpected(std::string("Failed to read file: not a regular file")));
}

}  // namespace
}  // namespace qv
