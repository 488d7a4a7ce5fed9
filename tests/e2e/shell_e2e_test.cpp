// The program as a user meets it: its window, the tray, closing and showing,
// quitting, a second start with a sign-in link, a restart, the capture viewer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "harness/desktop.h"
#include "harness/tray_host.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

std::vector<std::string> labels(const std::vector<test::TrayMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<test::Desktop>();
    tray_ = std::make_unique<test::TrayHost>(desktop_->bus_address());
    x_ = std::make_unique<test::XClient>(desktop_->display());
    stderr_file_ = desktop_->home() / "quorvane.stderr";
  }

  void TearDown() override {
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      const std::string name = std::string(info->test_suite_name()) + "." + info->name();
      desktop_->screenshot(name);
      std::error_code ec;
      std::filesystem::copy_file(stderr_file_, desktop_->artifacts_folder() / (name + ".stderr"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    driver_.reset();
    for (pid_t pid : strays_) ::kill(pid, SIGKILL);
    program_.reset();
    tray_.reset();
    x_.reset();
    desktop_.reset();
  }

  test::Env program_env() {
    test::Env env = desktop_->env();
    for (const auto& [key, value] : extra_env_) env[key] = value;
    if (inspector_port_)
      env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    return env;
  }

  // Starts the shipped program, or the test build that WebDriver can drive.
  test::Process& start(std::vector<std::string> args = {}, bool automation = false,
                       std::optional<std::filesystem::path> program = std::nullopt) {
    if (automation) inspector_port_ = test::free_tcp_port();
    test::Process::Options o;
    o.argv = {program ? program->string() : automation ? QV_AUTOMATION_PROGRAM : QV_PROGRAM};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = program_env();
    o.stderr_file = stderr_file_;
    o.stdout_file = desktop_->home() / "quorvane.stdout";
    program_ = std::make_unique<test::Process>(o);
    return *program_;
  }

  test::WebDriver& driver() {
    if (!driver_)
      driver_ = std::make_unique<test::WebDriver>(desktop_->env(), inspector_port_,
                                                  desktop_->home() / "webdriver.log");
    return *driver_;
  }

  // Another start of the program while one runs.
  int start_again(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {QV_PROGRAM};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop_->env();
    o.stderr_file = desktop_->home() / "second.stderr";
    test::Process second(o);
    return second.wait(30s).value_or(-1);
  }

  // The viewable windows of `pid` titled `title`.
  std::vector<Window> windows_titled(pid_t pid, const std::string& title) {
    std::vector<Window> out;
    for (Window w : x_->windows_of(pid)) {
      if (x_->title(w) == title && x_->viewable(w)) out.push_back(w);
    }
    return out;
  }

  // The viewable window titled `title` of `pid`, once there is one.
  Window window_titled(pid_t pid, const std::string& title) {
    Window found = 0;
    test::wait_for(30s, [&] {
      for (Window w : windows_titled(pid, title)) found = w;
      return found != 0;
    });
    return found;
  }

  Window main_window(pid_t pid) { return window_titled(pid, "Quorvane"); }

  // Points the WebDriver session at the page titled `title`; false when none is.
  bool drive_page(const std::string& title) {
    for (const auto& handle : driver().window_handles()) {
      driver().switch_to_window(handle);
      if (driver().execute("return document.title;") == title) return true;
    }
    return false;
  }

  // The window's inner size as xwininfo reports it.
  std::pair<int, int> xwininfo_size(Window w) {
    const auto out = desktop_->home() / "xwininfo.txt";
    test::Process::Options o;
    o.argv = {"xwininfo", "-id", std::to_string(w)};
    o.env = desktop_->env();
    o.stdout_file = out;
    if (test::Process(o).wait(10s) != 0) return {0, 0};
    std::pair<int, int> size{0, 0};
    std::istringstream in(test::read_text(out));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key;
      int value = 0;
      if (!(words >> key >> value)) continue;
      if (key == "Width:") size.first = value;
      if (key == "Height:") size.second = value;
    }
    return size;
  }

  std::string stderr_text() {
    std::ifstream in(stderr_file_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void xdotool(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop_->env();
    test::Process p(o);
    ASSERT_EQ(p.wait(20s), 0) << "xdotool failed";
  }

  std::filesystem::path sign_in_through_the_openers(const std::string& folder);

  bool quit_from_tray() {
    auto icons = tray_->wait_for_icons(1, 30s);
    return !icons.empty() && tray_->choose(icons.back(), "Quit");
  }

  std::unique_ptr<test::Desktop> desktop_;
  std::unique_ptr<test::TrayHost> tray_;
  std::unique_ptr<test::XClient> x_;
  std::unique_ptr<test::Process> program_;
  std::unique_ptr<test::WebDriver> driver_;
  std::filesystem::path stderr_file_;
  int inspector_port_ = 0;
  std::vector<pid_t> strays_;
  test::Env extra_env_;  // for the program, over the desktop's
};

TEST_F(ProgramTest, StartsWithOneMainWindowAndTheTrayAndQuitsWithZero) {
  test::Process& program = start();
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  EXPECT_EQ(x_->windows_of(program.pid()).size(), 1u);
  EXPECT_EQ(x_->size(main), (std::pair<int, int>{400, 590}));
  EXPECT_TRUE(std::filesystem::is_directory(desktop_->data_folder()));

  auto icons = tray_->wait_for_icons(1, 30s);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(labels(tray_->menu(icons[0])), (std::vector<std::string>{"Show Quorvane", "Quit"}));
  EXPECT_EQ(tray_->property(icons[0], "Title"), "");
  // The icon is a 16x16 PNG in a folder only the user may enter.
  const std::filesystem::path folder = tray_->property(icons[0], "IconThemePath");
  const std::filesystem::path icon = folder / (tray_->property(icons[0], "IconName") + ".png");
  ASSERT_TRUE(std::filesystem::exists(icon)) << icon;
  const std::string png = test::read_text(icon);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x10\0\0\0\x10", 8));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The sign-in links are ours.
  const std::string entry = test::read_text(desktop_->home() / "data" / "applications" /
                                            "com.tormelix.quorvane.url-handler.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvane;"), std::string::npos);
  EXPECT_NE(entry.find("\nName=Quorvane\n"), std::string::npos);
  EXPECT_NE(entry.find(QV_PROGRAM), std::string::npos);

  EXPECT_EQ(lines_starting(stderr_text(), "[AUTH] backend: ").size(), 1u) << stderr_text();
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, ClosingMainHidesItAndTheTrayShowsTheSamePageAgain) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  ASSERT_EQ(driver().execute("window.__qvCounter = 41; return window.__qvCounter;"), 41);

  x_->request_close(main);
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x_->viewable(main); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());

  auto icons = tray_->wait_for_icons(1, 30s);
  ASSERT_FALSE(icons.empty());
  ASSERT_TRUE(tray_->choose(icons[0], "Show Quorvane"));
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->viewable(main); }));
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == main; }));
  // The same page, not a reloaded one.
  EXPECT_EQ(driver().execute("return ++window.__qvCounter;"), 42);

  // Alt+F4 (the window manager's key) is a close request like the button's.
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == main; }));
  test::Process::Options keys;
  keys.argv = {"xdotool", "key", "alt+F4"};
  keys.env = desktop_->env();
  test::Process(keys).wait(10s);
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x_->viewable(main); }));
  ASSERT_TRUE(tray_->choose(icons[0], "Show Quorvane"));
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->viewable(main); }));
  EXPECT_EQ(driver().execute("return ++window.__qvCounter;"), 43);

  // So is a close asked for by its own page: the overlay's close command.
  EXPECT_EQ(driver().invoke("close_overlay"), json({{"ok", nullptr}}));
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x_->viewable(main); }));
  ASSERT_TRUE(tray_->choose(icons[0], "Show Quorvane"));
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->viewable(main); }));
  EXPECT_EQ(driver().execute("return ++window.__qvCounter;"), 44);

  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

// A text scale (GDK_DPI_SCALE, or the desktop's font resolution) zooms the
// page by as much; the main window grows alike, so the page keeps its
// 400 x 590 CSS px. It cannot be made smaller than the 320 x 472 CSS px every
// pane is laid out for.
TEST_F(ProgramTest, TheMainWindowFollowsTheTextScaleAndKeepsAMinimumSize) {
  struct Case {
    std::string scale;
    std::pair<int, int> size;     // the window's, in pixels
    std::pair<int, int> minimum;  // likewise
  };
  const std::vector<Case> cases = {{"", {400, 590}, {320, 472}}, {"1.25", {500, 738}, {400, 590}}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.scale);
    extra_env_.clear();
    if (!c.scale.empty()) extra_env_["GDK_DPI_SCALE"] = c.scale;
    test::Process& program = start({}, true);
    const Window main = main_window(program.pid());
    ASSERT_NE(main, 0u);
    const auto viewport = [&] { return driver().execute("return [innerWidth, innerHeight];"); };
    // The page follows its window's size a moment later.
    const auto page_gets = [&](const json& size) {
      return test::wait_for(10s, [&] { return viewport() == size; });
    };
    EXPECT_EQ(x_->size(main), c.size);
    EXPECT_TRUE(page_gets({400, 590})) << viewport();
    EXPECT_EQ(x_->min_size(main), std::optional(c.minimum));
    // Made as small as the window manager lets it.
    xdotool({"windowsize", std::to_string(main), "1", "1"});
    EXPECT_TRUE(test::wait_for(10s, [&] { return x_->size(main) != c.size; }));
    EXPECT_EQ(x_->size(main), c.minimum);
    EXPECT_TRUE(page_gets({320, 472})) << viewport();
    // Each start adds its icon.
    const auto icons = tray_->wait_for_icons(i + 1, 30s);
    ASSERT_TRUE(icons.size() == i + 1 && tray_->choose(icons.back(), "Quit"));
    EXPECT_EQ(program.wait(20s), 0);
    driver_.reset();
  }
}

TEST_F(ProgramTest, ShowBringsACoveredMainForwardAndQuitEndsThoughAnotherWindowIsOpen) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  driver().new_window();
  Window other = 0;
  ASSERT_TRUE(test::wait_for(20s, [&] {
    for (Window w : x_->windows_of(program.pid())) {
      if (w != main && x_->viewable(w)) other = w;
    }
    return other != 0 && x_->active_window() == other;
  }));
  auto icons = tray_->wait_for_icons(1, 30s);
  ASSERT_FALSE(icons.empty());
  ASSERT_TRUE(tray_->choose(icons[0], "Show Quorvane"));
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == main; }));
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, ClosingTheOtherWindowsWhileMainIsHiddenLeavesTheProgramRunning) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  driver().new_window();
  ASSERT_TRUE(test::wait_for(20s, [&] { return x_->windows_of(program.pid()).size() == 2; }));
  for (Window w : x_->windows_of(program.pid())) x_->request_close(w);
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->windows_of(program.pid()).empty(); }));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, PageCallsReachTheCommandsAndTheCapabilityTable) {
  test::Process& program = start({}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  test::WebDriver& page = driver();
  EXPECT_EQ(page.invoke("is_dev_build"), json({{"ok", false}}));
  EXPECT_EQ(page.invoke("x"), json({{"err", "Command x not found"}}));
  const json listening = page.invoke("plugin:event|listen", {{"event", "auth-changed"}});
  EXPECT_TRUE(listening.contains("ok") && listening["ok"].is_number()) << listening;
  EXPECT_EQ(page.invoke("plugin:window|close"),
            json({{"err", "Command plugin:window|close not allowed"}}));
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

// An identity token whose payload names user@example.com, and a sign-in link with it.
constexpr const char* kIdToken = "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InVzZXJAZXhhbXBsZS5jb20ifQ.c2ln";
const std::string kSigninLink =
    std::string("quorvane://auth?id_token=") + kIdToken + "&refresh_token=rt-e2e-secret";
const json kSignedIn = {{"ok", {{"signed_in", true}, {"email", "user@example.com"}}}};

// Once the main page has started: its language applied, its loads and its
// listeners sent.
bool page_started(test::WebDriver& page) {
  return test::wait_for(20s, [&] {
    return page.execute(
               "return document.getElementById('app-loading').classList.contains('fading');") ==
           true;
  });
}

json account_panel(test::WebDriver& page) {
  return page.execute(R"(const byId = (id) => document.getElementById(id);
    return {signedIn: !byId('account-signed-in').hidden, signedOut: !byId('account-signed-out').hidden,
            email: byId('account-email').textContent, noKeyNotice: !byId('warning-banner').hidden};)");
}

TEST_F(ProgramTest, ASecondStartHandsItsSignInLinkToTheRunningProgram) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(page_started(driver()));
  EXPECT_EQ(driver().invoke("get_account_status"),
            json({{"ok", {{"signed_in", false}, {"email", nullptr}}}}));
  const json signed_out = {
      {"signedIn", false}, {"signedOut", true}, {"email", ""}, {"noKeyNotice", true}};
  ASSERT_TRUE(test::wait_for(10s, [&] { return account_panel(driver()) == signed_out; }))
      << account_panel(driver());
  x_->request_close(main);
  ASSERT_TRUE(test::wait_for(10s, [&] { return !x_->viewable(main); }));

  EXPECT_EQ(start_again({kSigninLink}), 0);
  // The running program signed in and brought its main window forward.
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->viewable(main); }));
  EXPECT_TRUE(test::wait_for(10s, [&] {
    return lines_starting(stderr_text(), "[AUTH] signed in via deep link").size() == 1;
  })) << stderr_text();
  EXPECT_EQ(driver().invoke("get_account_status"), kSignedIn);
  EXPECT_EQ(x_->windows_of(program.pid()).size(), 1u);
  // Its account panel switched without a click, and the no-key notice went.
  const json signed_in = {{"signedIn", true},
                          {"signedOut", false},
                          {"email", "user@example.com"},
                          {"noKeyNotice", false}};
  EXPECT_TRUE(test::wait_for(10s, [&] { return account_panel(driver()) == signed_in; }))
      << account_panel(driver());
  // Tokens never reach a log.
  const std::string err = stderr_text();
  EXPECT_EQ(err.find("rt-e2e-secret"), std::string::npos);
  EXPECT_EQ(err.find(kIdToken), std::string::npos);
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, ASecondStartFacingAHungFirstInstanceGivesUpWithOneClearLineAndADialog) {
  // Stuck before it answers anything, or after it answered the first question
  // but before it takes the arguments.
  for (const char* mode : {"hung", "stalls-hand-over"}) {
    SCOPED_TRACE(mode);
    test::Process::Options o;
    o.argv = {QV_HUNG_INSTANCE_PROGRAM, "com.tormelix.quorvane", mode};
    o.env = desktop_->env();
    o.stdout_file = desktop_->home() / (std::string(mode) + ".stdout");
    test::Process hung(o);
    ASSERT_TRUE(test::wait_for(30s, [&] { return test::read_text(*o.stdout_file) == "ready\n"; }));

    // Waited out, the bus's own time-out would end it after 25 s with GLib's
    // "Failed to register: Timeout was reached", or never.
    std::filesystem::remove(desktop_->home() / "second.stderr");
    test::Process::Options s;
    s.argv = {QV_PROGRAM, kSigninLink};
    s.env = desktop_->env();
    s.stderr_file = desktop_->home() / "second.stderr";
    test::Process second(s);
    // It tells the user, who may have started it from a browser, in a dialog
    // that stays until closed.
    const Window notice = window_titled(second.pid(), "Quorvane is not answering");
    ASSERT_NE(notice, 0u) << test::read_text(*s.stderr_file);
    EXPECT_TRUE(second.running());
    x_->request_close(notice);
    EXPECT_EQ(second.wait(30s), 1);
    const std::string err = test::read_text(desktop_->home() / "second.stderr");
    EXPECT_EQ(
        lines_starting(err, "[Quorvane] another Quorvane is running but not answering").size(), 1u)
        << err;
    EXPECT_EQ(err.find("Failed to register"), std::string::npos) << err;
    EXPECT_EQ(err.find("rt-e2e-secret"), std::string::npos) << err;
    // It started nothing of its own beside the hung one.
    EXPECT_TRUE(hung.running());
    EXPECT_FALSE(std::filesystem::exists(desktop_->data_folder()));
  }
}

TEST_F(ProgramTest, AColdStartWithASignInLinkSignsIn) {
  test::Process& program = start({kSigninLink}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  EXPECT_EQ(driver().invoke("get_account_status"), kSignedIn);
  EXPECT_EQ(lines_starting(stderr_text(), "[AUTH] signed in via deep link").size(), 1u);
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

// Opens `url` with a desktop's opener `argv`, as a browser hands on a link it
// does not handle; its exit status.
int open_with(const test::Env& desktop_env, std::vector<std::string> argv, const std::string& url,
              const std::filesystem::path& output) {
  test::Process::Options o;
  o.argv = std::move(argv);
  o.argv.push_back(url);
  o.env = desktop_env;
  // xdg-open on a desktop it does not recognise (openbox, i3, ...): it picks
  // the handler from the desktop entries itself.
  for (const char* key : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
    o.env.erase(key);
  o.stdout_file = output;
  o.stderr_file = output;
  return test::Process(o).wait(30s).value_or(-1);
}

// Starts the program installed in `folder` under the home (the build's own
// when empty), opens a sign-in link with xdg-open and with gio as a browser
// would, and quits; the program's path.
std::filesystem::path ProgramTest::sign_in_through_the_openers(const std::string& folder) {
  std::filesystem::path program = QV_PROGRAM;
  if (!folder.empty()) {
    const auto place = desktop_->home() / folder;
    std::filesystem::create_directories(place);
    std::filesystem::copy_file(program, place / "quorvane",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_symlink(program.parent_path() / "web-extensions",
                                    place / "web-extensions");
    program = place / "quorvane";
  }
  std::filesystem::remove(stderr_file_);
  test::Process& running = start({}, false, program);
  EXPECT_NE(main_window(running.pid()), 0u);
  EXPECT_TRUE(lines_starting(stderr_text(), "[AUTH] deep-link register failed").empty())
      << stderr_text();
  const std::vector<std::vector<std::string>> openers = {{"xdg-open"}, {"gio", "open"}};
  for (size_t i = 0; i < openers.size(); ++i) {
    SCOPED_TRACE(openers[i][0]);
    const auto output = desktop_->home() / "opener.txt";
    EXPECT_EQ(open_with(program_env(), openers[i], kSigninLink, output), 0)
        << test::read_text(output);
    EXPECT_TRUE(test::wait_for(20s, [&] {
      return lines_starting(stderr_text(), "[AUTH] signed in via deep link").size() == i + 1;
    })) << stderr_text();
  }
  EXPECT_TRUE(quit_from_tray());
  EXPECT_EQ(running.wait(20s), 0);
  return program;
}

TEST_F(ProgramTest, XdgOpenAndGioOpenOfASignInLinkSignInFromAnyInstallFolder) {
  // The build folder, and install folders a plain desktop entry would break on.
  for (const std::string folder : {"", "My Apps/Quorvane", "100% sure", "it's $HOME"}) {
    SCOPED_TRACE(folder);
    sign_in_through_the_openers(folder);
  }
}

// A data folder whose path needs quoting cannot hold the launcher of a
// program whose path needs it too: the cache folder holds it. (With a blank
// in the data folder's path xdg-open finds no desktop entry of the user's at
// all, ours or another's.)
TEST_F(ProgramTest, XdgOpenAndGioOpenOfASignInLinkSignInWithAPercentSignInTheDataFolder) {
  const auto data = desktop_->home() / "100%";
  extra_env_["XDG_DATA_HOME"] = data.string();
  for (const std::string folder : {"My Apps/Quorvane", "100% sure"}) {
    SCOPED_TRACE(folder);
    const auto program = sign_in_through_the_openers(folder);
    const auto launcher = desktop_->home() / "cache" / "com.tormelix.quorvane" / "launcher";
    EXPECT_EQ(std::filesystem::read_symlink(launcher / "quorvane"), program);
    EXPECT_EQ(std::filesystem::status(launcher).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(data / "com.tormelix.quorvane" / "launcher" / "quorvane"));
  }
}

TEST_F(ProgramTest, RestartEndsWithZeroAndStartsTheProgramAgainWithoutItsLink) {
  test::Process& program = start({"quorvane://auth?id_token=t&refresh_token=r"}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  // restart_app never answers, so the call is not awaited.
  driver().execute(R"(window.webkit.messageHandlers.qv.postMessage(
      JSON.stringify({cmd: 'restart_app', args: {}})); return true;)");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program.wait(30s), 0);
  // The restart's own task ends with the program: no grace of 2 s is waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1900ms);
  driver_.reset();

  pid_t restarted = 0;
  ASSERT_TRUE(test::wait_for(30s, [&] {
    for (Window w : x_->managed_windows()) {
      if (x_->title(w) == "Quorvane" && x_->viewable(w) && x_->pid(w) != program.pid())
        restarted = x_->pid(w);
    }
    return restarted != 0;
  }));
  strays_.push_back(restarted);
  EXPECT_EQ(tray_->wait_for_icons(2, 30s).size(), 2u);
  const std::string cmdline = test::read_text("/proc/" + std::to_string(restarted) + "/cmdline");
  EXPECT_EQ(cmdline, std::string(QV_AUTOMATION_PROGRAM) + std::string(1, '\0'));

  // The old process gave up the capture shortcut before the new one took it.
  EXPECT_TRUE(lines_starting(stderr_text(), "[Quorvane] capture shortcut").empty())
      << stderr_text();
  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(20s,
                             [&] {
                               // The overlay bypasses the window manager.
                               auto w = x_->top_level_titled("Quorvane Overlay");
                               return w && x_->pid(*w) == restarted;
                             }))
      << "the shortcut opened no overlay after the restart\n"
      << stderr_text();
}

TEST_F(ProgramTest, RestartAfterAnUpdateReplacedTheProgramStartsTheNewFile) {
  const auto installed = desktop_->home() / "installed" / "quorvane";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(QV_AUTOMATION_PROGRAM, installed);
  test::Process& program = start({}, true, installed);
  ASSERT_NE(main_window(program.pid()), 0u);
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  // An update writes the new file aside and renames it over the running one.
  const auto fresh = installed.parent_path() / "quorvane.new";
  std::filesystem::copy_file(QV_AUTOMATION_PROGRAM, fresh);
  std::filesystem::rename(fresh, installed);

  driver().execute(R"(window.webkit.messageHandlers.qv.postMessage(
      JSON.stringify({cmd: 'restart_app', args: {}})); return true;)");
  EXPECT_EQ(program.wait(30s), 0);
  driver_.reset();
  pid_t restarted = 0;
  EXPECT_TRUE(test::wait_for(30s, [&] {
    for (Window w : x_->managed_windows()) {
      if (x_->title(w) == "Quorvane" && x_->viewable(w) && x_->pid(w) != program.pid())
        restarted = x_->pid(w);
    }
    return restarted != 0;
  })) << stderr_text();
  EXPECT_TRUE(lines_starting(stderr_text(), "[Quorvane] restart failed").empty()) << stderr_text();
  if (!restarted) return;
  strays_.push_back(restarted);
  const std::string proc = "/proc/" + std::to_string(restarted);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe"), installed);
  EXPECT_EQ(test::read_text(proc + "/cmdline"), installed.string() + std::string(1, '\0'));
}

TEST_F(ProgramTest, RestartWithTheProgramsFileGoneEndsWithZeroAndSaysWhy) {
  const auto installed = desktop_->home() / "installed" / "quorvane";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(QV_AUTOMATION_PROGRAM, installed);
  test::Process& program = start({}, true, installed);
  ASSERT_NE(main_window(program.pid()), 0u);
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  std::filesystem::remove(installed);

  driver().execute(R"(window.webkit.messageHandlers.qv.postMessage(
      JSON.stringify({cmd: 'restart_app', args: {}})); return true;)");
  EXPECT_EQ(program.wait(30s), 0);
  EXPECT_EQ(lines_starting(stderr_text(), "[Quorvane] restart failed"),
            std::vector<std::string>{"[Quorvane] restart failed: the program's file " +
                                     installed.string() + " is gone"})
      << stderr_text();
}

TEST_F(ProgramTest, SetUpRestoresKeysAndSessionAndLogsTheBackendOnceWithoutSecrets) {
  std::filesystem::create_directories(desktop_->data_folder());
  test::write_text(desktop_->data_folder() / "gemini_key", "  sk-e2e-secret-7\n");
  test::write_text(desktop_->data_folder() / "aiand_key", " \n");
  test::write_text(desktop_->data_folder() / "auth_refresh_token", "rt-stored-secret\n");
  test::write_text(desktop_->data_folder() / "auth_email", " a@b.c \n");
  test::Process& program = start({}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  EXPECT_EQ(driver().invoke("get_gemini_key"), json({{"ok", "sk-e2e-secret-7"}}));
  EXPECT_EQ(driver().invoke("get_aiand_key"), json({{"ok", nullptr}}));
  EXPECT_EQ(driver().invoke("get_account_status"),
            json({{"ok", {{"signed_in", true}, {"email", "a@b.c"}}}}));
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
  // The plain key was rewritten protected.
  EXPECT_EQ(test::read_text(desktop_->data_folder() / "gemini_key").substr(0, 4), "\xFFQVP");
  const std::string err = stderr_text();
  EXPECT_EQ(lines_starting(err, "[AUTH] backend: ").size(), 1u) << err;
  EXPECT_EQ(err.find("sk-e2e-secret"), std::string::npos);
  EXPECT_EQ(err.find("rt-stored-secret"), std::string::npos);
  EXPECT_EQ(test::read_text(desktop_->home() / "quorvane.stdout").find("sk-e2e-secret"),
            std::string::npos);
}

// A PNG of that size drawn by the page, as base64 without a data-URL prefix.
std::string png_base64(test::WebDriver& page, int width, int height) {
  return page
      .execute(R"(const [w, h] = arguments;
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        const context = canvas.getContext('2d');
        context.fillStyle = '#3a7';
        context.fillRect(0, 0, w, h);
        return canvas.toDataURL('image/png').split(',')[1];)",
               json::array({width, height}))
      .get<std::string>();
}

json open_viewer(test::WebDriver& page, const std::string& image, int width, int height) {
  return page.invoke("open_image_viewer",
                     {{"base64Image", image}, {"imgWidth", width}, {"imgHeight", height}});
}

// The history pane's screenshot click, made from the main page: the viewer is
// built sized for the capture, then reused (same window, same size, new
// picture, brought forward) until the user closes it.
// The descriptors a process holds, as "N -> target".
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec) out[std::stoi(entry.path().filename())] = target.string();
  }
  return out;
}

bool close_on_exec(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  for (std::string key, value; info >> key >> value;)
    if (key == "flags:") return (std::stoul(value, nullptr, 8) & O_CLOEXEC) != 0;
  return false;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and brackets.
    const std::string stat = test::read_text(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(ProgramTest, WhatTheProgramStartsGetsTheStandardStreamsAndNothingElseOfIts) {
  // A stand-in browser, the desktop's default for web addresses, that lists
  // the descriptors it was started with.
  const auto listing = desktop_->home() / "browser-descriptors";
  const auto browser = desktop_->home() / "browser.sh";
  test::write_text(browser, "#!/bin/sh\nls -l /proc/self/fd/ > '" + listing.string() +
                                ".part'\nmv '" + listing.string() + ".part' '" + listing.string() +
                                "'\n");
  ::chmod(browser.c_str(), 0755);
  const auto applications = desktop_->home() / "data" / "applications";
  std::filesystem::create_directories(applications);
  test::write_text(
      applications / "stand-in-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.string() +
          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  std::filesystem::create_directories(desktop_->home() / "config");
  test::write_text(desktop_->home() / "config" / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
                   "x-scheme-handler/https=stand-in-browser.desktop\n");

  // Started as a careless launcher would: with a device and a pipe it did not
  // mark close-on-exec.
  UniqueFd device(::open("/dev/null", O_RDONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  inspector_port_ = test::free_tcp_port();
  test::Process::Options o;
  o.argv = {QV_AUTOMATION_PROGRAM};
  o.env = program_env();
  o.stderr_file = stderr_file_;
  o.stdout_file = desktop_->home() / "quorvane.stdout";
  o.keep_fds = {device.get(), write_end.get()};
  program_ = std::make_unique<test::Process>(o);
  const pid_t pid = program_->pid();
  ASSERT_NE(main_window(pid), 0u) << stderr_text();
  const std::string pipe = descriptors_of(pid)[write_end.get()];
  ASSERT_TRUE(pipe.starts_with("pipe:")) << pipe;

  EXPECT_EQ(driver().invoke("open_external_url", {{"url", "https://example.com/a?b=c"}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(test::wait_for(20s, [&] { return std::filesystem::exists(listing); }))
      << "the browser did not start\n"
      << stderr_text();
  std::vector<std::string> extra;
  std::istringstream lines(test::read_text(listing));
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // "total 0"
    const size_t blank = line.rfind(' ', arrow - 1);
    const std::string number = line.substr(blank + 1, arrow - blank - 1);
    const std::string target = line.substr(arrow + 4);
    const bool standard = number == "0" || number == "1" || number == "2";
    const bool its_own = target.starts_with("/proc/") && target.ends_with("/fd");
    if (!standard && !its_own) extra.push_back(number + " -> " + target);
  }
  EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);

  // What the program was given stays its own: close-on-exec, so that neither
  // the engine's helper processes nor anything else it starts inherits it.
  EXPECT_TRUE(close_on_exec(pid, device.get()));
  EXPECT_TRUE(close_on_exec(pid, write_end.get()));
  const auto helpers = children_of(pid);
  EXPECT_FALSE(helpers.empty()) << "no helper process of the web engine";
  for (pid_t helper : helpers)
    for (const auto& [fd, target] : descriptors_of(helper))
      EXPECT_NE(target, pipe) << "helper " << helper << " holds the pipe as " << fd;
}

TEST_F(ProgramTest, TheCaptureViewerIsSizedForItsImageAndReusedForTheNext) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  test::WebDriver& page = driver();
  const std::string wide = png_base64(page, 1000, 500);
  const std::string small = png_base64(page, 100, 50);
  auto picture_width = [&] {
    return page.execute(
        "const img = document.querySelector('img'); "
        "return img && img.complete ? img.naturalWidth : 0;");
  };

  ASSERT_EQ(open_viewer(page, wide, 1000, 500), json({{"ok", nullptr}}));
  const Window viewer = window_titled(program.pid(), "Capture");
  ASSERT_NE(viewer, 0u);
  const std::pair<int, int> wide_size{1128, 628};
  test::wait_for(10s, [&] { return xwininfo_size(viewer) == wide_size; });
  EXPECT_EQ(xwininfo_size(viewer), wide_size);
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == viewer; }));
  ASSERT_TRUE(drive_page("Capture"));
  EXPECT_TRUE(test::wait_for(10s, [&] { return picture_width() == 1000; }));

  // The user goes back to the main window and opens another capture.
  ASSERT_TRUE(drive_page("Quorvane"));
  test::Process::Options activate;
  activate.argv = {"xdotool", "windowactivate", std::to_string(main)};
  activate.env = desktop_->env();
  test::Process(activate).wait(10s);
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == main; }));
  ASSERT_EQ(open_viewer(page, small, 100, 50), json({{"ok", nullptr}}));
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == viewer; }));
  EXPECT_EQ(windows_titled(program.pid(), "Capture"), std::vector<Window>{viewer});
  EXPECT_EQ(xwininfo_size(viewer), wide_size);
  ASSERT_TRUE(drive_page("Capture"));
  EXPECT_TRUE(test::wait_for(10s, [&] { return picture_width() == 100; }));

  // Closed, the next capture gets a new window sized for it.
  x_->request_close(viewer);
  ASSERT_TRUE(
      test::wait_for(10s, [&] { return windows_titled(program.pid(), "Capture").empty(); }));
  ASSERT_TRUE(drive_page("Quorvane"));
  ASSERT_EQ(open_viewer(page, small, 0, 0), json({{"ok", nullptr}}));
  const Window again = window_titled(program.pid(), "Capture");
  ASSERT_NE(again, 0u);
  const std::pair<int, int> least{400, 300};
  test::wait_for(10s, [&] { return xwininfo_size(again) == least; });
  EXPECT_EQ(xwininfo_size(again), least);

  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

// Two clicks in quick succession: both calls are on their way at once.
TEST_F(ProgramTest, TwoViewerOpensAtOnceShowOneViewer) {
  test::Process& program = start({}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  test::WebDriver& page = driver();
  const std::string first = png_base64(page, 200, 100);
  const std::string second = png_base64(page, 300, 100);
  const json answers = page.execute_async(R"(
    const [images, done] = arguments;
    const open = (image) => window.webkit.messageHandlers.qv
        .postMessage(JSON.stringify({cmd: 'open_image_viewer',
                                     args: {base64Image: image, imgWidth: 200, imgHeight: 100}}))
        .then((reply) => JSON.parse(reply), (error) => ({refused: String(error)}));
    Promise.all(images.map(open)).then(done);)",
                                          json::array({json::array({first, second})}));
  EXPECT_EQ(answers, json::array({{{"ok", nullptr}}, {{"ok", nullptr}}}));
  ASSERT_NE(window_titled(program.pid(), "Capture"), 0u);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(windows_titled(program.pid(), "Capture").size(), 1u);
  ASSERT_TRUE(drive_page("Capture"));
  // Either call may store its image last; the one viewer shows that one.
  EXPECT_TRUE(test::wait_for(10s, [&] {
    const json width = page.execute(
        "const img = document.querySelector('img'); "
        "return img && img.complete ? img.naturalWidth : 0;");
    return width == 200 || width == 300;
  }));

  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

// A history entry as the overlay records it.
json history_entry(const std::string& id, const std::string& app, const std::string& screenshot) {
  return {{"id", id},
          {"timestamp", "2025-01-31T14:05:00.000Z"},
          {"app_name", app},
          {"window_title", app + " window"},
          {"result_text", "What " + app + " shows."},
          {"screenshot_base64", screenshot}};
}

// Opens the history pane's row `row`, waits for its screenshot and clicks it.
void open_history_screenshot(test::WebDriver& page, int row) {
  page.execute(R"(document.getElementById('history-modal-close').click();
    document.querySelectorAll('.history-table-row')[arguments[0]].click();
    return true;)",
               json::array({row}));
  ASSERT_TRUE(test::wait_for(10s, [&] {
    return page.execute(
               "const img = document.querySelector('#history-modal-body img'); "
               "return Boolean(img && img.complete && img.naturalWidth > 0);") == true;
  }));
  page.execute("document.querySelector('#history-modal-body img').click(); return true;");
}

// The same path from the user's side: the history pane, an entry, its screenshot.
TEST_F(ProgramTest, AHistoryScreenshotOpensTheViewerAndTheNextOneReusesIt) {
  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u);
  test::WebDriver& page = driver();
  ASSERT_TRUE(page_started(page));
  // Recorded by the overlay while the window was open; the pane reads it when opened.
  const std::string wide = png_base64(page, 1000, 500);
  const std::string small = png_base64(page, 300, 200);
  test::write_text(
      desktop_->data_folder() / "history.json",
      json::array({history_entry("2", "Notes", small), history_entry("1", "Figma", wide)}).dump());
  page.execute("document.getElementById('open-history-btn').click(); return true;");
  ASSERT_TRUE(test::wait_for(10s, [&] {
    return page.execute("return document.querySelectorAll('.history-table-row').length;") == 2;
  }));
  auto picture_width = [&] {
    return page.execute(
        "const img = document.querySelector('img'); "
        "return img && img.complete ? img.naturalWidth : 0;");
  };

  open_history_screenshot(page, 1);
  const Window viewer = window_titled(program.pid(), "Capture");
  ASSERT_NE(viewer, 0u);
  const std::pair<int, int> wide_size{1128, 628};
  test::wait_for(10s, [&] { return xwininfo_size(viewer) == wide_size; });
  EXPECT_EQ(xwininfo_size(viewer), wide_size);
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == viewer; }));
  ASSERT_TRUE(drive_page("Capture"));
  EXPECT_TRUE(test::wait_for(10s, [&] { return picture_width() == 1000; }));

  // Back in the main window, the other entry's screenshot.
  ASSERT_TRUE(drive_page("Quorvane"));
  test::Process::Options activate;
  activate.argv = {"xdotool", "windowactivate", std::to_string(main)};
  activate.env = desktop_->env();
  test::Process(activate).wait(10s);
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == main; }));
  open_history_screenshot(page, 0);
  EXPECT_TRUE(test::wait_for(10s, [&] { return x_->active_window() == viewer; }));
  EXPECT_EQ(windows_titled(program.pid(), "Capture"), std::vector<Window>{viewer});
  EXPECT_EQ(xwininfo_size(viewer), wide_size);
  ASSERT_TRUE(drive_page("Capture"));
  EXPECT_TRUE(test::wait_for(10s, [&] { return picture_width() == 300; }));

  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, FifosInThePlaceOfItsFilesBlockNothing) {
  const auto data = desktop_->data_folder();
  const auto config = desktop_->home() / "config" / "com.tormelix.quorvane";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  for (const char* name : {"shortcut", "auth_email", "auth_refresh_token", "backend_url",
                           "language", "history.json", "custom_personas.json", "draw_mode"})
    ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0) << name;
  ASSERT_EQ(::mkfifo((config / "protect.key").c_str(), 0600), 0);
  // A plain key makes the start protect it, which reads the key file.
  test::write_text(data / "openai_key", "sk-plain-e2e\n");

  test::Process& program = start({}, true);
  const Window main = main_window(program.pid());
  ASSERT_NE(main, 0u) << stderr_text();
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  test::WebDriver& page = driver();
  // The page may have stored the system's language by now: a FIFO again.
  ASSERT_TRUE(page_started(page));
  std::filesystem::remove(data / "language");
  ASSERT_EQ(::mkfifo((data / "language").c_str(), 0600), 0);
  EXPECT_EQ(page.invoke("get_language"), json({{"ok", ""}}));
  EXPECT_EQ(page.invoke("get_draw_mode"), json({{"ok", "latest"}}));
  EXPECT_EQ(page.invoke("get_shortcut"), json({{"ok", ""}}));
  EXPECT_EQ(page.invoke("get_history"), json({{"ok", json::array()}}));
  EXPECT_EQ(page.invoke("get_custom_personas"), json({{"ok", json::array()}}));
  EXPECT_EQ(page.invoke("get_openai_key"), json({{"ok", "sk-plain-e2e"}}));
  EXPECT_EQ(page.invoke("get_account_status"),
            json({{"ok", {{"signed_in", false}, {"email", nullptr}}}}));
  const json entry = {{"id", "1"},          {"timestamp", "2025-01-02T03:04:05.678Z"},
                      {"app_name", "Code"}, {"window_title", "main.cpp"},
                      {"result_text", "r"}, {"screenshot_base64", nullptr}};
  EXPECT_EQ(page.invoke("save_history_entry", {{"entry", entry}}), json({{"ok", nullptr}}));
  EXPECT_EQ(page.invoke("get_history"), json({{"ok", json::array({entry})}}));
  EXPECT_EQ(page.invoke("clear_history"), json({{"ok", nullptr}}));
  // The window still answers the window manager.
  x_->request_close(main);
  EXPECT_TRUE(test::wait_for(10s, [&] { return !x_->viewable(main); }));

  const std::string err = stderr_text();
  EXPECT_EQ(lines_starting(err, "[AUTH] backend: https://").size(), 1u) << err;
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(config / "protect.key"));
}

TEST_F(ProgramTest, AStartMakesItsFoldersPrivateAndEveryFileItWritesIsTheUsersAlone) {
  const auto data = desktop_->data_folder();
  const auto config = desktop_->home() / "config" / "com.tormelix.quorvane";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  ::chmod(data.c_str(), 0755);
  ::chmod(config.c_str(), 0755);
  const std::vector<std::filesystem::path> leftovers = {
      data / ".history.json.tmp-Ab12Cd", data / ".custom_personas.json.tmp-x9Y8z7",
      data / ".language.tmp-QwErTy", config / ".protect.key.tmp-000aaa"};
  for (const auto& path : leftovers) test::write_text(path, "partial");
  test::write_text(data / "history.json", "[]");
  // A damaged persona file, to be kept beside the new one.
  test::write_text(data / "custom_personas.json", "[{\"id\": \"lost\"");
  ::chmod((data / "custom_personas.json").c_str(), 0644);
  ::umask(022);

  test::Process& program = start({kSigninLink}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  for (const auto& folder : {data, config}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
  for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(test::read_text(data / "history.json"), "[]");

  // Every kind of file the program writes, through the page's calls.
  test::WebDriver& page = driver();
  ASSERT_EQ(page.invoke("get_account_status"), kSignedIn);
  const json entry = {{"id", "1"},          {"timestamp", "2025-01-02T03:04:05.678Z"},
                      {"app_name", "Code"}, {"window_title", "main.cpp"},
                      {"result_text", "r"}, {"screenshot_base64", nullptr}};
  const json persona = {{"id", "p1"},
                        {"app_name_match", "Code"},
                        {"display_name", "Reviewer"},
                        {"persona_directive", "Be brief."},
                        {"documents", json::array({{{"name", "a.txt"}, {"text", "notes"}}})},
                        {"model", "claude"},
                        {"created_at", "2025-01-02T03:04:05.678Z"}};
  const std::vector<std::pair<std::string, json>> writes = {
      {"set_language", {{"language", "French"}}},
      {"set_draw_mode", {{"mode", "circle"}}},
      {"set_last_draw_mode", {{"mode", "highlight"}}},
      {"set_onboarding_done", json::object()},
      {"set_shortcut", {{"shortcut", "Alt+Shift+S"}}},
      {"set_api_key", {{"key", "sk-ant-e2e"}}},
      {"save_history_entry", {{"entry", entry}}},
      {"save_custom_persona", {{"persona", persona}}},
  };
  for (const auto& [cmd, args] : writes)
    EXPECT_EQ(page.invoke(cmd, args), json({{"ok", nullptr}})) << cmd;

  std::vector<std::string> seen;
  for (const auto& folder : {data, config}) {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      ASSERT_EQ(::lstat(item.path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << item.path();
      EXPECT_EQ(st.st_mode & 07777, 0600u) << item.path();
      seen.push_back(item.path().filename().string());
    }
  }
  for (const char* name :
       {"language", "draw_mode", "last_draw_mode", "onboarding_done", "shortcut", "auth_email",
        "auth_refresh_token", "api_key", "history.json", "custom_personas.json"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& name) {
    return name.starts_with("custom_personas.json.corrupt-");
  }));
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(ProgramTest, QuittingDuringAStreamingAnalysisEndsAtOnceWithZero) {
  // A hosted service that streams one small piece every 300 ms for a minute.
  test::FakeHttpServer service;
  std::string body;
  std::vector<size_t> splits;
  for (int i = 0; i < 200; ++i) {
    splits.push_back(body.size());
    body += "data: {\"type\":\"delta\",\"text\":\"word \"}\n\n";
  }
  auto reply = test::ScriptedReply::chunked(200, body, splits);
  reply.pause = 300ms;
  service.add_reply(std::move(reply));
  std::filesystem::create_directories(desktop_->data_folder());
  test::write_text(desktop_->data_folder() / "backend_url", service.base_url());

  test::Process& program = start({kSigninLink}, true);
  ASSERT_NE(main_window(program.pid()), 0u);
  ASSERT_EQ(tray_->wait_for_icons(1, 30s).size(), 1u);
  ASSERT_EQ(driver().invoke("get_account_status"), kSignedIn);
  const json args = {{"request",
                      {{"base64_image", "aW1n"},
                       {"app_name", "Code"},
                       {"window_title", "main.cpp"},
                       {"user_question", nullptr}}},
                     {"onEvent", {{"__qv_channel__", 1}}}};
  driver().execute(R"(window.webkit.messageHandlers.qv.postMessage(
      JSON.stringify({cmd: 'analyze_with_claude', args: arguments[0]})); return true;)",
                   json::array({args}));
  ASSERT_TRUE(test::wait_for(20s, [&] { return service.requests().size() == 1; })) << stderr_text();
  std::this_thread::sleep_for(1s);  // a few pieces in
  driver_.reset();

  auto icons = tray_->wait_for_icons(1, 30s);
  ASSERT_FALSE(icons.empty());
  ASSERT_TRUE(tray_->choose(icons[0], "Quit"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program.wait(20s), 0) << stderr_text();
  const auto took = std::chrono::steady_clock::now() - asked;
  std::printf(
      "[quit-during-analysis] %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Waiting out the running task would take its whole grace of 2 s.
  EXPECT_LT(took, 1900ms) << "quitting took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
  EXPECT_EQ(stderr_text().find("AddressSanitizer"), std::string::npos) << stderr_text();
}

TEST_F(ProgramTest, ATrayIconThatCannotBeMadeEndsTheProgramWith101) {
  // The icon's folder cannot be made where a file stands.
  const auto blocked = desktop_->home() / "runtime-file";
  test::write_text(blocked, "not a folder");
  test::Process::Options o;
  o.argv = {QV_PROGRAM};
  o.env = desktop_->env();
  o.env["XDG_RUNTIME_DIR"] = blocked.string();
  o.stderr_file = stderr_file_;
  test::Process program(o);
  EXPECT_EQ(program.wait(60s), 101);
  EXPECT_EQ(lines_starting(stderr_text(), "[Quorvane] set-up failed: ").size(), 1u)
      << stderr_text();
}

TEST_F(ProgramTest, AFailedSchemeRegistrationIsLoggedOnceAndStartUpGoesOn) {
  std::filesystem::create_directories(desktop_->home() / "data");
  test::write_text(desktop_->home() / "data" / "applications", "in the way");
  test::Process& program = start();
  ASSERT_NE(main_window(program.pid()), 0u);
  auto icons = tray_->wait_for_icons(1, 30s);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(lines_starting(stderr_text(), "[AUTH] deep-link register failed: ").size(), 1u)
      << stderr_text();
  ASSERT_TRUE(quit_from_tray());
  EXPECT_EQ(program.wait(20s), 0);
}

}  // namespace
}  // namespace qv
