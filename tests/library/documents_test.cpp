#include "commands/library/documents.h"

#include <sys/stat.h>

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;
using test::write_text;

// A PDF with one line of Helvetica text on each page, offsets computed so that
// the cross-reference table is exact.
std::string make_pdf(const std::vector<std::string>& page_texts) {
  const size_t pages = page_texts.size();
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per page.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                    5 + 2 * i));
    const std::string content = fmt::format("BT /F1 18 Tf 72 700 Td ({}) Tj ET", page_texts[i]);
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return pdf;
}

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

TEST(ExtractDocumentText, AnswersFailuresWithTheirRoute) {
  TempDir dir;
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
