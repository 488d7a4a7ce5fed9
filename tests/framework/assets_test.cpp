/*
 * Checks the web files built into the program and how a request path is turned into one of them.
 * The first tests compare the embedded table with the build directory, then read the pages and
 * scripts in it for the links between them. The later ones send paths through the resolver, first
 * on the real table and then on small tables compressed here, where damaged or absent entries can
 * be arranged. A path that finds nothing usable falls back to the main page, and a failure status
 * comes back when that page cannot be served either.
 */
#include "framework/assets.h"

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/embedded_assets.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> brotli(std::string_view text) {
  // On input this is the room in the buffer, and the encoder overwrites it with the number of
  // bytes written.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  // Cuts the unused room off the buffer. Left in place, it would be extra bytes after the stream,
  // which the lookup refuses, as the "/trailing.html" entry below shows.
  out.resize(size);
  return out;
}

std::string read_bytes(const fs::path& path) {
  return test::read_text(path);
}

// A missing key is recorded as a failure and read as empty text, so the calling test runs on and
// can report its other checks.
std::string embedded(std::string_view key) {
  auto bytes = lookup_asset(EMBEDDED_ASSETS, key);
  EXPECT_TRUE(bytes.has_value()) << key;
  return bytes.value_or("");
}

// The script a page loads, e.g. "/assets/main-AbC123.js".
std::string page_script(const std::string& page) {
  std::smatch match;
  static const std::regex kScript(
      R"re(<script type="module" crossorigin src="(/assets/[A-Za-z_]+-[A-Za-z0-9_-]+\.js)"></script>)re");
  // The pattern spells out the whole tag, so a change in attribute order or in the form of the
  // file name fails here and yields an empty string.
  EXPECT_TRUE(std::regex_search(page, match, kScript));
  return match.size() > 1 ? match[1].str() : "";
}

TEST(EmbeddedAssets, EveryBuiltFileDecompressesToItsExactBytes) {
  const fs::path dist = QV_DIST_DIR;
  std::set<std::string> built;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    // Table keys are paths relative to the build directory with a leading slash and forward
    // slashes, e.g. "/assets/x.js", whatever separator the platform uses.
    const std::string key = "/" + item.path().lexically_relative(dist).generic_string();
    built.insert(key);
    EXPECT_EQ(embedded(key), read_bytes(item.path())) << key;
  }
  std::set<std::string> keys;
  for (const AssetEntry& entry : EMBEDDED_ASSETS) keys.insert(std::string(entry.key));
  // Comparing whole sets works both ways: the loop above would catch a built file that was not
  // embedded, but not an embedded entry whose file is gone from the build.
  EXPECT_EQ(keys, built);
  for (const char* page : {"/index.html", "/overlay.html", "/image_viewer.html"}) {
    EXPECT_TRUE(keys.contains(page)) << page;
  }
}

TEST(EmbeddedAssets, EachPageLoadsOneModuleScriptWithItsImportsPreloaded) {
  struct Case {
    const char* page;
    const char* script_name;
  };
  for (const Case& c : {Case{"/index.html", "main"}, Case{"/overlay.html", "overlay"},
                        Case{"/image_viewer.html", "image_viewer"}}) {
    SCOPED_TRACE(c.page);
    const std::string page = embedded(c.page);
    const std::string script = page_script(page);
    EXPECT_TRUE(script.starts_with(std::string("/assets/") + c.script_name + "-")) << script;

    // Counts opening tags of whatever form, so an inline script beside the module script would
    // make it two.
    const std::regex any_script("<script");
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), any_script),
                            std::sregex_iterator()),
              1);
    EXPECT_EQ(page.find("Content-Security-Policy"), std::string::npos);

    // Every module the script imports is a sibling under /assets/ that exists
    // and that the page preloads.
    const std::string code = embedded(script);
    const std::regex import_from(R"re(from\s*"(\./[A-Za-z0-9_.-]+\.js)")re");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), import_from);
         it != std::sregex_iterator(); ++it) {
      // Drops the "./" of the import and puts the assets folder in front: "./chunk-1.js" becomes
      // "/assets/chunk-1.js".
      const std::string key = "/assets/" + (*it)[1].str().substr(2);
      EXPECT_TRUE(lookup_asset(EMBEDDED_ASSETS, key).has_value()) << key;
      EXPECT_NE(page.find("<link rel=\"modulepreload\" crossorigin href=\"" + key + "\">"),
                std::string::npos)
          << key;
    }
  }
}

TEST(ResolveAppRequest, ServesPagesScriptsAndFallsBackToTheMainPage) {
  const std::string index = embedded("/index.html");
  const std::string overlay = embedded("/overlay.html");
  const std::string script = page_script(index);
  // An empty name would turn the script case below into a second test of the empty path, so the
  // test stops here.
  ASSERT_FALSE(script.empty());

  struct Case {
    std::string path;
    std::string body;
    std::string_view type;
  };
  // The page name may lack ".html", end in a slash or hold percent escapes. Letter case counts, so
  // "/Overlay.html" is an unknown path and gets the main page, as does a missing script, which is
  // then answered as HTML.
  const std::vector<Case> cases = {
      {"", index, "text/html"},
      {"/", index, "text/html"},
      {"/index.html", index, "text/html"},
      {"/overlay", overlay, "text/html"},
      {"/overlay/", overlay, "text/html"},
      {"/overlay.html", overlay, "text/html"},
      {"/overlay%2Ehtml", overlay, "text/html"},
      {"/image_viewer.html", embedded("/image_viewer.html"), "text/html"},
      {script, embedded(script), "text/javascript"},
      {"/Overlay.html", index, "text/html"},
      {"/INDEX.HTML", index, "text/html"},
      {"/assets/missing-0000.js", index, "text/html"},
      {"/no/such/page", index, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = resolve_app_request(EMBEDDED_ASSETS, c.path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->content_type, c.type);
  }
}

TEST(ResolveAppRequest, FallbacksOnAHandMadeTable) {
  const auto index = brotli("<p>index</p>");
  const auto guide = brotli("<p>guide</p>");
  const auto script = brotli("export {};");
  auto broken = brotli("<p>broken</p>");
  // Half a stream cannot be decompressed to its end, while the next entry is a complete stream
  // with one byte too many. Both have to count as unusable.
  broken.resize(broken.size() / 2);
  auto trailing = brotli("<p>trailing</p>");
  trailing.push_back(0x00);

  const AssetEntry with_index[] = {
      {"/index.html", index},       {"/guide/index.html", guide}, {"/broken.html", broken},
      {"/trailing.html", trailing}, {"/app.js", script},
  };
  struct Case {
    const char* path;
    const char* body;
    std::string_view type;
  };
  // "/guide" is found as "/guide/index.html". "/broken" gets the main page, although
  // "/broken.html" is in the table, because that entry does not decompress.
  for (const Case& c :
       {Case{"/guide", "<p>guide</p>", "text/html"}, Case{"/broken", "<p>index</p>", "text/html"},
        Case{"/trailing.html", "<p>index</p>", "text/html"},
        Case{"/app.js", "export {};", "text/javascript"},
        Case{"/app.js/", "export {};", "text/javascript"}}) {
    SCOPED_TRACE(c.path);
    auto response = resolve_app_request(with_index, c.path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->content_type, c.type);
  }
  EXPECT_FALSE(lookup_asset(with_index, "/broken.html").has_value());
  EXPECT_FALSE(lookup_asset(with_index, "/trailing.html").has_value());

  // With no main page to fall back on, a missing path gives the failure status. The two entries
  // present do not stand in for it.
  const AssetEntry without_index[] = {{"/overlay.html", guide}, {"/app.js", script}};
  for (const char* path : {"", "/", "/index.html", "/missing"}) {
    EXPECT_EQ(resolve_app_request(without_index, path), std::unexpected(kAssetFailureStatus))
        << path;
  }
  // A main page that is in the table but damaged ends the same way as one that is absent.
  const AssetEntry broken_index[] = {{"/index.html", broken}};
  EXPECT_EQ(resolve_app_request(broken_index, "/"), std::unexpected(kAssetFailureStatus));
  EXPECT_EQ(resolve_app_request(AssetTable{}, "/"), std::unexpected(kAssetFailureStatus));
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An escape needs two hex digits of either case. Anything else stays as it was: in "%41%" the
  // first escape becomes "A" and the lone "%" is kept. The last case decodes byte by byte into the
  // two UTF-8 bytes of one character.
  for (const Case& c : {Case{"/a%20b", "/a b"}, Case{"%2F%2f", "//"}, Case{"%41%", "A%"},
                        Case{"%4", "%4"}, Case{"%zz1", "%zz1"}, Case{"%C3%A9", "\xC3\xA9"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace qv
