/*
 * Checks where the service addresses come from: a file in the data folder if it holds usable text,
 * otherwise the built-in constant. The tests rewrite and remove the files between calls, which
 * works because nothing is remembered from one call to the next.
 */
#include "auth/service_urls.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::TempHome;
using test::write_text;

TEST(ServiceUrlsTest, BuiltInAddressesAreHttpsWithoutTrailingSlash) {
  for (const std::string_view url : {kBuiltInBackendUrl, kBuiltInSigninUrl}) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_FALSE(url.ends_with("/")) << url;
  }
  EXPECT_TRUE(kBuiltInSigninUrl.ends_with("/quorvane/signin"));
}

TEST(ServiceUrlsTest, OverrideFilesAreReadTrimmedAtEveryCall) {
  TempHome home;
  const auto backend = home.data_folder() / "backend_url";
  const auto signin = home.data_folder() / "signin_url";
  // Reading creates the folder.
  EXPECT_EQ(read_backend_url(), kBuiltInBackendUrl);
  // Has to follow the first read, which is what creates the folder that write_text needs below.
  EXPECT_TRUE(std::filesystem::is_directory(home.data_folder()));
  EXPECT_EQ(get_signin_url(), JsonValue(kBuiltInSigninUrl));

  // Blank text and bytes that are not UTF-8 fall back to the built-in address. Other text is
  // returned as it stands after trimming, even when it is no address.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:9000\n", "http://127.0.0.1:9000"},
      {"  https://x.example/  \r\n", "https://x.example/"},  // a final "/" stays
      {"not an address", "not an address"},
      {" \n\t", std::string(kBuiltInBackendUrl)},
      {"\xFF\xFE", std::string(kBuiltInBackendUrl)},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    write_text(backend, content);
    EXPECT_EQ(read_backend_url(), expected);
  }

  write_text(signin, " https://sign.example/in?x=1 \n");
  EXPECT_EQ(get_signin_url(), JsonValue("https://sign.example/in?x=1"));
  EXPECT_EQ(read_signin_url(), "https://sign.example/in?x=1");
  std::filesystem::remove(signin);
  EXPECT_EQ(read_signin_url(), kBuiltInSigninUrl);

  // A FIFO in the place of an override counts as none, without waiting for a writer.
  std::filesystem::remove(backend);
  ASSERT_EQ(::mkfifo(backend.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until a writer appears, so a plain open would hang
  // here.
  EXPECT_EQ(test::without_blocking_on(backend, [] { return read_backend_url(); }),
            kBuiltInBackendUrl);
}

}  // namespace
}  // namespace qv
