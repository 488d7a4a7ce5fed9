#include "framework/deep_links.h"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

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

// What GLib makes of an Exec value when it starts the entry for `url`: the
// field codes expanded as it does, then the words split as a shell would.
std::vector<std::string> launch_words(const std::string& exec, const std::string& url) {
  std::string line;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      line += exec[i];
      continue;
    }
    const char code = exec[++i];
    if (code == '%') {
      line += '%';
    } else if (code == 'u') {
      gchar* quoted = g_shell_quote(url.c_str());
      line += quoted;
      g_free(quoted);
    }
  }
  int argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return {"<unparsable>", line};
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

// The Exec value of an entry's text, as GLib's key file reader reads it.
std::string exec_value(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::string exec = "<unreadable>";
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (value) exec = value;
    g_free(value);
  }
  g_key_file_free(file);
  return exec;
}

TEST(DeepLinks, ExecArgumentsAreQuotedOnlyWhereACharacterNeedsIt) {
  struct Case {
    std::string argument, written;
  };
  const Case cases[] = {
      {"/opt/q/quorvane", "/opt/q/quorvane"},
      {"/opt/q-1.2+x_y@z,=:~/quorvane", "\"/opt/q-1.2+x_y@z,=:~/quorvane\""},
      {"/a b/quorvane", "\"/a b/quorvane\""},
      {"/100%/quorvane", "/100%%/quorvane"},
      {"/a b/100%/quorvane", "\"/a b/100%%/quorvane\""},
      {"/a/$HOME/x", R"("/a/\\$HOME/x")"},
      {"/a/`id`/x", R"("/a/\\`id\\`/x")"},
      {"/a/\"q\"/x", R"("/a/\\"q\\"/x")"},
      {"/a/it's/x", R"("/a/it's/x")"},
      {"/a/back\\slash/x", R"("/a/back\\\\slash/x")"},
      {"/a/tab\there/x", R"("/a/tab\there/x")"},
      {"/a/line\nbreak/x", R"("/a/line\nbreak/x")"},
      {"/a/(x)|y&z;w>v<u*t?s#r/x", "\"/a/(x)|y&z;w>v<u*t?s#r/x\""},
      {"", "\"\""},
  };
  const std::string url = "quorvane://auth?id_token=a&refresh_token=b%2B";
  for (const auto& [argument, written] : cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(quote_exec_argument(argument), written);
    // Read back as GLib reads the entry and starts it: the path and the link, whole.
    const std::string entry = scheme_handler_entry("Quorvane", "quorvane", "q.id", argument);
    EXPECT_EQ(launch_words(exec_value(entry), url), (std::vector<std::string>{argument, url}));
  }
}

// A program that notes, in the folder it was placed in, the arguments it was started with.
std::filesystem::path noting_program(const std::filesystem::path& folder) {
  const auto exe = folder / "quorvane";
  std::filesystem::create_directories(folder);
  test::write_text(
      exe,
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$(readlink -f \"$0\")\")/started.txt\"\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  return exe;
}

std::string noted(const std::filesystem::path& exe) {
  const auto file = exe.parent_path() / "started.txt";
  std::string text;
  for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
    g_usleep(25000);
    text = std::filesystem::exists(file) ? test::read_text(file) : "";
  }
  std::filesystem::remove(file);
  return text;
}

// Runs `argv` in the test's environment with `changes` (an empty value unsets); its exit status.
int run_program(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& changes) {
  gchar** envp = g_get_environ();
  for (const auto& [key, value] : changes)
    envp = value.empty() ? g_environ_unsetenv(envp, key.c_str())
                         : g_environ_setenv(envp, key.c_str(), value.c_str(), TRUE);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int status = -1;
  const bool ran = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
  g_strfreev(envp);
  return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DeepLinks, EveryOpenerStartsTheRegisteredProgramWithTheLinkFromAnyFolder) {
  const std::string url = "quorvane://auth?id_token=a&refresh_token=b%2B";
  // xdg-open as on a desktop it does not know: it picks the handler itself.
  const std::vector<std::pair<std::string, std::string>> generic = {
      {"XDG_CURRENT_DESKTOP", ""},      {"DESKTOP_SESSION", ""}, {"KDE_FULL_SESSION", ""},
      {"GNOME_DESKTOP_SESSION_ID", ""}, {"BROWSER", ""},         {"DISPLAY", ":99"}};
  // One home for all: GLib reads where the user's data is once per process.
  test::TempHome home;
  const test::ScopedEnv cache("XDG_CACHE_HOME", (home.root() / "cache").string());
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.root() / "runtime").string());
  for (const std::string folder :
       {"plain", "Quor vane $1", "100% sure", "it's \"q\" `x` \\ & (y)", "50%% a\tb", "[ab]"}) {
    SCOPED_TRACE(folder);
    const auto exe = noting_program(home.root() / folder);
    DeepLinkService service;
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

    // GLib reads the entry and names a program that starts ours.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr);
    const std::vector<std::string> words =
        launch_words(g_app_info_get_commandline(G_APP_INFO(info)), url);
    g_object_unref(info);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(std::filesystem::canonical(words[0]), std::filesystem::canonical(exe));
    EXPECT_EQ(words[1], url);

    // Opening a link as GIO-based desktops do.
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("quorvane");
    ASSERT_NE(handler, nullptr);
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    EXPECT_TRUE(g_app_info_launch_uris(handler, &uris, nullptr, nullptr));
    g_object_unref(handler);
    EXPECT_EQ(noted(exe), url + "\n");

    EXPECT_EQ(run_program({"xdg-open", url}, generic), 0);
    EXPECT_EQ(noted(exe), url + "\n");
  }
  // The link went in the application's own folder, which only the user may enter.
  EXPECT_EQ(std::filesystem::status(home.root() / "data" / "com.tormelix.quorvane").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Where the launcher of a program whose path needs quoting goes: the first
// folder of a plain path that is the user's own, made private; links an
// earlier start left in the others go.
TEST(DeepLinks, TheLauncherGoesInTheFirstFolderOfAPlainPathThatIsTheUsersOwn) {
  const test::TempDir root;
  const auto program = root / "My Apps" / "quorvane";
  const auto plain_program = root / "apps" / "quorvane";
  for (const auto& exe : {program, plain_program}) {
    std::filesystem::create_directories(exe.parent_path());
    test::write_text(exe, "#!/bin/sh\n");
  }
  const auto folder = [&](const std::string& base) { return root / base / "q.id" / "launcher"; };
  // Another user's folder, as far as a test can make one: a link to elsewhere.
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::create_directories(root / "linked");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "linked" / "q.id");
  struct Case {
    std::filesystem::path executable;
    std::vector<std::string> bases;  // data, cache, runtime
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {program, {"data", "cache", "runtime"}, "data"},
      {program, {"100% data", "cache", "runtime"}, "cache"},
      {program, {"100% data", "my cache", "runtime"}, "runtime"},
      {program, {"100% data", "linked", "runtime"}, "runtime"},
      {program, {"100% data", "my cache", "[run]"}, std::nullopt},
      {plain_program, {"data", "cache", "runtime"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable.string() + " in " + c.bases[0] + ", " + c.bases[1] + ", " +
                 c.bases[2]);
    std::vector<std::filesystem::path> folders;
    for (const auto& base : c.bases) folders.push_back(folder(base));
    // What an earlier start left.
    std::filesystem::create_directories(folder("runtime"));
    std::filesystem::remove(folder("runtime") / "quorvane");
    std::filesystem::create_symlink(c.executable, folder("runtime") / "quorvane");
    const auto named = launcher_for(c.executable, folders, "quorvane");
    if (c.executable == plain_program) {
      EXPECT_EQ(named, plain_program);
    } else if (!c.chosen) {
      ASSERT_FALSE(named);
      EXPECT_NE(named.error().find("100% data/q.id/launcher needs quoting"), std::string::npos)
          << named.error();
    } else {
      const auto link = folder(*c.chosen) / "quorvane";
      EXPECT_EQ(named, link);
      EXPECT_EQ(std::filesystem::read_symlink(link), c.executable);
      for (const auto& private_folder : {link.parent_path(), link.parent_path().parent_path()})
        EXPECT_EQ(
            std::filesystem::status(private_folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all)
            << private_folder;
    }
    for (const auto& other : folders) {
      if (c.chosen && other == folder(*c.chosen)) continue;
      EXPECT_FALSE(std::filesystem::is_symlink(other / "quorvane")) << other;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere" / "launcher"));
  }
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
