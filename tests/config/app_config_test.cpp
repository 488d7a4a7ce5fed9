/*
 * Pins the values built into the program's configuration and the two small parsers for versions
 * and development addresses. The icon pixels are checked one by one first; the context test then
 * only has to show that its icon points at those same pixels. The packaging icons are read from
 * disk, so that test needs the folder named by QV_CONFIG_DIR. The parser tests pair accepted
 * inputs, checked field by field, with lists of inputs that must be refused.
 */
#include "config/app_config.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DefaultWindowIcon, HoldsExactlyTheSixLighterPixels) {
  const auto pixels = default_window_icon_rgba();
  // 16 rows of 16 pixels with 4 bytes each make 1024. The assertion also keeps the indexing below
  // in range.
  ASSERT_EQ(pixels.size(), 1024u);
  // Keyed by row, then column. A pixel not listed here must have the plain colour.
  const std::map<std::pair<int, int>, std::array<int, 4>> lighter = {
      {{3, 3}, {100, 102, 241, 255}}, {{3, 4}, {100, 103, 241, 255}}, {{4, 2}, {98, 101, 241, 255}},
      {{4, 3}, {104, 106, 241, 255}}, {{4, 4}, {108, 111, 242, 255}}, {{4, 5}, {98, 101, 241, 255}},
  };
  int plain = 0;
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      // Pixels lie row by row, four bytes each: row 4, column 3 starts at (4 * 16 + 3) * 4 = 268.
      const std::size_t at = static_cast<std::size_t>(row * 16 + column) * 4;
      const std::array<int, 4> pixel = {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
      auto found = lighter.find({row, column});
      if (found != lighter.end()) {
        EXPECT_EQ(pixel, found->second) << row << "," << column;
      } else {
        EXPECT_EQ(pixel, (std::array<int, 4>{99, 102, 241, 255})) << row << "," << column;
        ++plain;
      }
    }
  }
  // 256 pixels less the six listed ones. A wrong count would mean that a key in the map lies
  // outside the image.
  EXPECT_EQ(plain, 250);
}

TEST(GeneratedContext, DescribesTheProgram) {
  // Must outlive the context, which refers to this array instead of copying it, as the pointer
  // check near the end shows.
  const AssetEntry no_assets[] = {{"/index.html", {}}};
  auto context = generated_context(no_assets);
  ASSERT_TRUE(context.has_value()) << context.error();
  const AppConfig& config = context->config;

  EXPECT_EQ(config.product_name, "Quorvane");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.tormelix.quorvane");
  EXPECT_FALSE(config.main_binary_name.has_value());
  EXPECT_FALSE(config.tray_icon);

  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Quorvane");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.height, 590);
  // The smallest size is 80 percent of the starting size in both directions: 320 of 400 and 472 of
  // 590.
  EXPECT_EQ(main.min_width, 320);
  EXPECT_EQ(main.min_height, 472);
  EXPECT_TRUE(main.sized_for_page);
  // These flags are checked in groups, so a failure names the group's expression but not which
  // flag was wrong.
  EXPECT_TRUE(main.create && main.visible && main.focus && main.focusable && main.resizable);
  EXPECT_TRUE(main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.decorations && main.shadow && main.drag_drop_enabled && main.autofill);
  EXPECT_FALSE(main.center || main.x || main.y || main.max_inner_size);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent);
  EXPECT_FALSE(main.always_on_top || main.always_on_bottom || main.skip_taskbar);
  EXPECT_FALSE(main.content_protected || main.zoom_hotkeys_enabled || main.use_https_scheme);
  EXPECT_FALSE(main.javascript_disabled || main.incognito || main.browser_extensions_enabled);
  EXPECT_FALSE(main.theme.has_value());

  const SecurityConfig& security = config.security;
  EXPECT_FALSE(security.content_security_policy || security.dev_content_security_policy);
  EXPECT_FALSE(security.disable_policy_rewriting || security.freeze_prototype);
  EXPECT_FALSE(security.local_file_protocol || security.isolation_page);
  EXPECT_FALSE(security.global_script_object);
  EXPECT_TRUE(security.local_file_scope.empty() && security.capabilities.empty());
  EXPECT_TRUE(security.extra_headers.empty());

  EXPECT_EQ(config.build.dev_url.scheme, "http");
  EXPECT_EQ(config.build.dev_url.host, "localhost");
  EXPECT_EQ(config.build.dev_url.port, 1420);
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(
      config.packaging_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  // dump() without arguments writes no spaces, so the expected text must be just as compact.
  EXPECT_EQ(config.services.dump(), R"({"deep-link":{"desktop":{"schemes":["quorvane"]}}})");

  const PackageInfo& package = context->package_info;
  EXPECT_EQ(package.name, "Quorvane");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(package.description, "Quorvane - AI-powered screen analysis");
  EXPECT_EQ(package.package_name, "quorvane");
  EXPECT_FALSE(package.authors.empty());

  EXPECT_EQ(context->default_window_icon.width, 16u);
  EXPECT_EQ(context->default_window_icon.height, 16u);
  // Equal pointers show that the context views the built-in pixels and holds no second copy of
  // them.
  EXPECT_EQ(context->default_window_icon.rgba.data(), default_window_icon_rgba().data());
  EXPECT_EQ(context->assets.data(), no_assets);
  // One command that main holds and overlay lacks is enough to show that the context carries a
  // capability set that tells windows apart.
  EXPECT_TRUE(context->capabilities.allows("plugin:dialog|open", fw::own_page_in("main")));
  EXPECT_FALSE(context->capabilities.allows("plugin:dialog|open", fw::own_page_in("overlay")));
}

TEST(PackagingIcons, ExistAsTheNamedImages) {
  const std::filesystem::path folder = QV_CONFIG_DIR;
  struct Png {
    const char* name;
    std::uint32_t size;
  };
  // The "@2x" image is named for 128 units but holds twice as many pixels each way, hence 256.
  for (const Png& png : {Png{"icons/32x32.png", 32}, Png{"icons/128x128.png", 128},
                         Png{"icons/128x128@2x.png", 256}}) {
    std::ifstream in(folder / png.name, std::ios::binary);
    ASSERT_TRUE(in) << png.name;
    // A PNG starts with an 8-byte signature, then the header chunk's length and type, then width
    // at byte 16 and height at byte 20, so 24 bytes are enough. Starting from zeros makes a file
    // that is cut short fail the size checks.
    std::array<unsigned char, 24> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    // The signature's first byte is not a letter, so the name is read from byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header.data()) + 1, 3), "PNG");
    // PNG stores numbers with the highest byte first: 0, 0, 1, 0 gives 256. Each byte is widened
    // to unsigned before the large shifts, since shifting a plain int by 24 could run into its
    // sign bit.
    const auto be32 = [&](int at) {
      return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
             std::uint32_t{header[at + 2]} << 8 | header[at + 3];
    };
    EXPECT_EQ(be32(16), png.size) << png.name;
    EXPECT_EQ(be32(20), png.size) << png.name;
  }
  // An icns header takes 8 bytes and an ico header 6, so a larger file holds something beyond its
  // header. file_size throws when the file is missing, which fails the test as well.
  EXPECT_GT(std::filesystem::file_size(folder / "icons/icon.icns"), 8u);
  EXPECT_GT(std::filesystem::file_size(folder / "icons/icon.ico"), 6u);
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  // The build part has a hyphen of its own, which must not be taken for the start of a
  // pre-release.
  auto full = SemanticVersion::parse("12.3.45-rc.1+build-7");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->major, 12u);
  EXPECT_EQ(full->minor, 3u);
  EXPECT_EQ(full->patch, 45u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build-7");
  // Covers missing and surplus numbers, a leading zero, empty parts after a separator, a sign, and
  // a leading space, which is not trimmed.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.x.0", "1..0", "1.0.0-", "1.0.0+",
                          "-1.0.0", "1.0.0-a..b", " 1.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
}

TEST(DevUrl, ParsesTheDevelopmentAddressForm) {
  // The scheme comes back in lower case, and an address without a path gets "/".
  auto url = DevUrl::parse("HTTP://localhost:1420");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 1420);
  EXPECT_EQ(url->path, "/");
  auto with_path = DevUrl::parse("https://example.test/a/b?c");
  ASSERT_TRUE(with_path.has_value());
  // A port that isn't written stays empty; the usual one for https is not filled in. The query
  // remains part of the path.
  EXPECT_FALSE(with_path->port.has_value());
  EXPECT_EQ(with_path->path, "/a/b?c");
  // 65536 is one above the highest port, and a scheme may not begin with a digit.
  for (const char* bad : {"", "localhost:1420", "://x", "http://", "http://:80", "http://x:",
                          "http://x:65536", "http://x:1a", "1http://x", "http://a b"}) {
    EXPECT_FALSE(DevUrl::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qv
