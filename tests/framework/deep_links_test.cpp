#include "framework/deep_links.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "support/temp_dir.h"

namespace qv::fw {
namespace {

TEST(DeepLinks, KeepsUrlsUntilSomeoneSubscribes) {
  DeepLinkService service;
  service.set_schemes({"quorvane"});
  const auto urls =
      service.urls_in_args({"/usr/bin/quorvane", "QUORVANE://auth?id_token=a&refresh_token=b",
                            "quorvane", "other://x", "quorvane:x", "quorvanex://y"});
  EXPECT_EQ(urls,
            (std::vector<std::string>{"QUORVANE://auth?id_token=a&refresh_token=b", "quorvane:x"}));
  service.deliver(urls);
  std::vector<std::string> got;
  service.subscribe([&](const std::string& payload) { got.push_back(payload); });
  service.deliver({"quorvane://auth?x=\"1\""});
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(["QUORVANE://auth?id_token=a&refresh_token=b","quorvane:x"])",
                     R"(["quorvane://auth?x=\"1\""])"}));
}

TEST(DeepLinks, ExecArgumentsAreQuotedForDesktopEntries) {
  EXPECT_EQ(quote_exec_argument("/opt/q/quorvane"), "\"/opt/q/quorvane\"");
  EXPECT_EQ(quote_exec_argument("/a b/$x`y\"z\\w%"), R"("/a b/\\$x\\`y\\"z\\\\w%%")");
}

TEST(DeepLinks, RegistersTheProgramAsTheSchemesDefaultHandler) {
  test::TempHome home;
  DeepLinkService service;
  // A program whose path needs quoting, that notes how it was started.
  const std::filesystem::path exe = home.root() / "Quor vane $1" / "quorvane";
  const std::filesystem::path noted = home.root() / "started.txt";
  std::filesystem::create_directories(exe.parent_path());
  test::write_text(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + noted.string() + "'\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  auto registered = service.register_scheme("Quorvane", "quorvane", "com.tormelix.quorvane", exe);
  ASSERT_TRUE(registered) << registered.error();

  const auto entry =
      home.root() / "data" / "applications" / "com.tormelix.quorvane.url-handler.desktop";
  const std::string text = test::read_text(entry);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Quorvane\n"), std::string::npos);
  EXPECT_NE(text.find("Comment=URL:com.tormelix.quorvane protocol\n"), std::string::npos);
  const std::string mimeapps = test::read_text(home.root() / "config" / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/quorvane=com.tormelix.quorvane.url-handler.desktop"),
            std::string::npos);

  // Opening a link as the desktop does starts our program with the URL.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("quorvane");
  ASSERT_NE(handler, nullptr);
  const char* url = "quorvane://auth?id_token=a&refresh_token=b%2B";
  GList uris{const_cast<char*>(url), nullptr, nullptr};
  ASSERT_TRUE(g_app_info_launch_uris(handler, &uris, nullptr, nullptr));
  g_object_unref(handler);
  std::string started;
  for (int i = 0; i < 200 && started.find('\n', started.find('\n') + 1) == std::string::npos; ++i) {
    g_usleep(25000);
    started = std::filesystem::exists(noted) ? test::read_text(noted) : "";
  }
  EXPECT_EQ(started, exe.string() + "\n" + url + "\n");
}

TEST(DeepLinks, RegistrationFailsWhenTheApplicationsFolderCannotBeMade) {
  test::TempHome home;
  std::filesystem::create_directories(home.root() / "data");
  test::write_text(home.root() / "data" / "applications", "a file in the way");
  DeepLinkService service;
  EXPECT_FALSE(
      service.register_scheme("Quorvane", "quorvane", "com.tormelix.quorvane", "/bin/true"));
}

}  // namespace
}  // namespace qv::fw
