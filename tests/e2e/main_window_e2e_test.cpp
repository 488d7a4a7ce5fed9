// The main window as a user meets it in the real program under Xvfb and
// openbox: the first start, the language from the locale, a key and a persona
// saved through their dialogs, the key dialog's icons, and the shortcut
// recorder driven with real key presses.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/desktop.h"
#include "harness/webdriver.h"
#include "harness/x11.h"
#include "support/temp_dir.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class MainWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      desktop_.screenshot(name);
      std::error_code ec;
      std::filesystem::copy_file(stderr_file_, desktop_.artifacts_folder() / (name + ".stderr"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    stop();
  }

  // Starts the automation build with the locale `lang` and drives its main page
  // once the page has applied its language.
  void start(const std::string& lang = "C.UTF-8", const test::Env& more = {}) {
    inspector_port_ = test::free_tcp_port();
    test::Process::Options o;
    o.argv = {QV_AUTOMATION_PROGRAM};
    o.env = desktop_.env();
    for (const auto& [key, value] : more) o.env[key] = value;
    o.env.erase("LC_ALL");
    o.env.erase("LC_MESSAGES");
    o.env["LANG"] = lang;
    o.env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
    o.stderr_file = stderr_file_;
    program_.emplace(o);
    ASSERT_TRUE(test::wait_for(30s, [&] { return main_window() != 0; })) << log();
    driver_ = std::make_unique<test::WebDriver>(desktop_.env(), inspector_port_,
                                                desktop_.home() / "webdriver.log");
    ASSERT_TRUE(test::wait_for(20s, [&] {
      return js("return document.getElementById('app-loading').classList.contains('fading');") ==
             true;
    })) << log();
  }

  void stop() {
    driver_.reset();
    program_.reset();
  }

  Window main_window() {
    for (Window w : x_.windows_of(program_->pid()))
      if (x_.title(w) == "Quorvane" && x_.viewable(w)) return w;
    return 0;
  }

  bool overlay_shown() { return x_.top_level_titled("Quorvane Overlay").has_value(); }

  json js(const std::string& body, json args = json::array()) {
    return driver_->execute(body, std::move(args));
  }

  std::string text_of(const std::string& id) {
    const json t = js("return document.getElementById(arguments[0]).textContent;", {id});
    return t.is_string() ? t.get<std::string>() : "";
  }

  void xdotool(std::vector<std::string> args) {
    test::Process::Options o;
    o.argv = {"xdotool"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = desktop_.env();
    test::Process p(o);
    ASSERT_EQ(p.wait(20s), 0) << "xdotool failed";
  }

  // Counts the page's answered calls by name from now on.
  void count_answers() {
    js(R"(
      window.answered = {};
      const handler = window.webkit.messageHandlers.qv;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text) => {
        const cmd = JSON.parse(text).cmd;
        const reply = post(text);
        const count = () => { answered[cmd] = (answered[cmd] ?? 0) + 1; };
        reply.then(count, count);
        return reply;
      };
      return true;)");
  }

  bool answered(const std::string& cmd, int times) {
    return test::wait_for(15s, [&] {
      const json n = js("return window.answered[arguments[0]] ?? 0;", {cmd});
      return n.is_number() && n.get<int>() >= times;
    });
  }

  std::string setting(const std::string& name) {
    const auto file = desktop_.data_folder() / name;
    return std::filesystem::exists(file) ? test::read_text(file) : "<missing>";
  }

  std::string log() { return test::read_text(stderr_file_); }

  struct Recording {
    std::string keys;    // as xdotool names them
    std::string stored;  // the shortcut text
    std::string caps;    // the key caps shown
    std::string other;   // a combination that must not open the overlay
  };
  void record_real_presses(const Recording& r);

  test::Desktop desktop_{test::Desktop::Options{1280, 800, true}};
  test::XClient x_{desktop_.display()};
  std::filesystem::path stderr_file_ = desktop_.home() / "quorvane.stderr";
  int inspector_port_ = 0;
  std::optional<test::Process> program_;
  std::unique_ptr<test::WebDriver> driver_;
};

TEST_F(MainWindow, AFreshStartWritesTheOnboardingMarkerAndShowsNoPermissionNotice) {
  start();
  ASSERT_TRUE(test::wait_for(10s, [&] { return setting("onboarding_done") != "<missing>"; }));
  EXPECT_EQ(js("return document.getElementById('onboarding-overlay').hidden;"), true);
  // Without a key and signed out only the no-key notice shows.
  ASSERT_TRUE(test::wait_for(10s, [&] { return text_of("warning-title") != ""; }));
  EXPECT_EQ(text_of("warning-title"), "No API key added");
  EXPECT_EQ(js("return document.getElementById('warning-btn').hidden;"), true);
  EXPECT_EQ(js("return [...document.querySelectorAll('#shortcut-display .kbd')]"
               ".map((k) => k.textContent).join(' ');"),
            "Alt Shift S");
  // Script dialogs show nothing and hold nothing up.
  EXPECT_EQ(js("alert('hello'); return confirm('sure?');"), false);
}

// A right click offers a text field's edit menu, and nothing where there is
// nothing to edit: never the web view's Back, Forward, Stop and Reload.
TEST_F(MainWindow, ARightClickOffersTheEditMenuInATextFieldAndNoMenuElsewhere) {
  start();
  const auto [left, top] = x_.origin(main_window());
  auto popups = [&] { return x_.popups_on_screen(); };
  // At a point of the page (its units: the desktop is not scaled).
  auto right_click = [&](const json& at) {
    ASSERT_TRUE(at.is_array()) << at;
    xdotool({"mousemove", std::to_string(left + at[0].get<int>()),
             std::to_string(top + at[1].get<int>()), "click", "3"});
  };
  const std::set<Window> before = popups();

  // A point on view with nothing to edit or click.
  right_click(js(R"(
    for (let y = 4; y < innerHeight; y += 12)
      for (let x = 4; x < innerWidth; x += 12) {
        const e = document.elementFromPoint(x, y);
        if (e && !e.closest('input, textarea, select, button, a, label, [contenteditable]'))
          return [x, y];
      }
    return null;)"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(popups(), before) << "a menu opened where there is nothing to edit";

  // The provider key's field, in its dialog.
  js("document.getElementById('open-keys-btn').click();"
     "document.getElementById('add-provider-btn').click(); return true;");
  json field;
  ASSERT_TRUE(test::wait_for(5s, [&] {
    field = js(R"(
      const r = document.getElementById('provider-modal-key').getBoundingClientRect();
      const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return e?.id === 'provider-modal-key' ? [Math.round(r.left + r.width / 2),
                                               Math.round(r.top + r.height / 2)] : null;)");
    return field.is_array();
  })) << "the key's field is not on view";
  right_click(field);
  EXPECT_TRUE(test::wait_for(5s, [&] { return popups().size() > before.size(); }))
      << "the text field offers no edit menu";
  xdotool({"key", "Escape"});
}

TEST_F(MainWindow, APortugueseLocaleSelectsPortugueseAndStoresIt) {
  start("pt_BR.UTF-8");
  const json select = js(R"(
    const select = document.getElementById('language-select');
    return [select.value, select.selectedOptions[0]?.textContent ?? null];)");
  EXPECT_EQ(select, json::array({"Portuguese", "Português"}));
  ASSERT_TRUE(test::wait_for(10s, [&] { return setting("language") == "Portuguese"; }))
      << setting("language");
  EXPECT_EQ(text_of("keys-back-btn"), "Voltar");
}

TEST_F(MainWindow, AKeySavedThroughTheDialogIsStoredProtectedAndNeverComesBack) {
  const std::string key = "AIzaSyE2eSecretGeminiKey";
  start();
  js(R"(
    document.getElementById('open-keys-btn').click();
    document.getElementById('add-provider-btn').click();
    const select = document.getElementById('provider-modal-select');
    select.value = 'gemini';
    select.dispatchEvent(new Event('change'));
    const input = document.getElementById('provider-modal-key');
    input.value = '  ' + arguments[0] + ' ';
    input.dispatchEvent(new Event('input'));
    document.getElementById('provider-modal-save').click();
    return true;)",
     {key});
  ASSERT_TRUE(test::wait_for(10s, [&] {
    return js("return document.querySelectorAll('.saved-provider-row').length;") == 1;
  }));
  EXPECT_EQ(js("return document.getElementById('provider-modal').classList.contains('open');"),
            false);
  const std::string stored = test::read_text(desktop_.data_folder() / "gemini_key");
  EXPECT_EQ(stored.substr(0, 4), "\xFFQVP");
  EXPECT_EQ(stored.find(key), std::string::npos);

  stop();
  start();
  ASSERT_TRUE(test::wait_for(10s, [&] {
    return js("return document.querySelectorAll('.saved-provider-row').length;") == 1;
  }));
  EXPECT_EQ(js("return [...document.querySelectorAll('.saved-provider-row')]"
               ".map((r) => r.textContent);"),
            json::array({"Gemini (Google)"}));
  EXPECT_EQ(text_of("open-keys-btn"), "Manage API Keys (1)");
  EXPECT_EQ(
      js("return document.documentElement.outerHTML.includes(arguments[0]) || "
         "[...document.querySelectorAll('input')].some((i) => i.value.includes(arguments[0]));",
         {key}),
      false);
  EXPECT_EQ(js("return document.getElementById('warning-banner').hidden;"), true);
}

// Each icon of the key dialog's show/hide toggle, drawn in the toggle's font
// by the web view, is a drawing of its own: neither empty nor the box that
// stands for a character no installed font has.
TEST_F(MainWindow, TheKeyToggleIconsAreDrawnByAnInstalledFont) {
  start();
  const json drawn = js(R"(
    document.getElementById('open-keys-btn').click();
    document.getElementById('add-provider-btn').click();
    const toggle = document.getElementById('provider-modal-toggle');
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 32;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const style = getComputedStyle(toggle);
    context.font = `${style.fontSize} ${style.fontFamily}`;
    context.textBaseline = 'middle';
    const draw = (text) => {
      context.clearRect(0, 0, 32, 32);
      context.fillStyle = '#fff';
      context.fillText(text, 4, 16);
      return Array.from(context.getImageData(0, 0, 32, 32).data).join(',');
    };
    const blank = draw('');
    const missing = draw('\u{10FFFD}');
    const shown = toggle.textContent;
    toggle.click();
    const hidden = toggle.textContent;
    return [shown, hidden].map((icon) => {
      const pixels = draw(icon);
      return { icon, blank: pixels === blank, missing: pixels === missing };
    });)");
  EXPECT_EQ(drawn, json::parse(R"([{"icon": "👁", "blank": false, "missing": false},
                                   {"icon": "🙈", "blank": false, "missing": false}])"));
}

TEST_F(MainWindow, APersonaSavedThroughTheEditorIsStoredWithANewIdAndListedAfterARestart) {
  start();
  js(R"(
    document.getElementById('open-personas-btn').click();
    document.getElementById('add-persona-btn').click();
    const type = (id, text) => {
      const input = document.getElementById(id);
      input.value = text;
      input.dispatchEvent(new Event('input'));
    };
    type('persona-display-name', ' Notes <team> ');
    document.getElementById('persona-type-browser').click();
    type('persona-url-match', 'Notion ');
    document.getElementById('persona-save-btn').click();
    return true;)");
  ASSERT_TRUE(test::wait_for(10s, [&] {
    return js("return document.querySelectorAll('.persona-row').length;") == 1;
  })) << log();
  const json stored = json::parse(test::read_text(desktop_.data_folder() / "custom_personas.json"));
  ASSERT_EQ(stored.size(), 1u) << stored;
  EXPECT_EQ(stored[0]["display_name"], "Notes <team>");
  EXPECT_EQ(stored[0]["app_name_match"], "browser:notion");
  EXPECT_EQ(stored[0]["model"], "");
  const std::string id = stored[0]["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << id;

  stop();
  start();
  ASSERT_TRUE(test::wait_for(10s, [&] { return text_of("open-personas-btn").ends_with("(1)"); }));
  EXPECT_EQ(js("return [...document.querySelectorAll('.persona-row')]"
               ".map((r) => [r.querySelector('.persona-row-name').textContent,"
               " r.querySelector('.persona-row-match').textContent]);"),
            json::array({json::array({"Notes <team>", "browser: notion"})}));
}

// The page tests' search for cut and broken texts (frontend/test/text_faults.js),
// run by the real web view with its fonts and line breaking, in every
// language: at the window's size under a text scale of 1.25, then at its
// smallest.
TEST_F(MainWindow, NoTextIsCutOrBrokenInAnyLanguageUnderATextScaleAndAtTheSmallestSize) {
  std::string search = test::read_text(std::filesystem::path(QV_SOURCE_DIR) / "frontend" / "test" /
                                       "text_faults.js");
  search.replace(search.find("export function"), 6, "");
  search += "\nreturn textFaults();";
  start("C.UTF-8", {{"GDK_DPI_SCALE", "1.25"}});
  const json languages = js(R"(
    return [...document.getElementById('language-select').options]
        .map((option) => option.value).filter((value) => value);)");
  ASSERT_EQ(languages.size(), 19u);
  for (const json& size : {json::array({400, 590}), json::array({320, 472})}) {
    if (size[0] == 320) xdotool({"windowsize", std::to_string(main_window()), "1", "1"});
    ASSERT_TRUE(test::wait_for(10s, [&] {
      return js("return [innerWidth, innerHeight];") == size;
    })) << js("return [innerWidth, innerHeight];");
    json faults = json::object();
    for (const json& language : languages) {
      js(R"(
        const select = document.getElementById('language-select');
        select.value = arguments[0];
        select.dispatchEvent(new Event('change'));
        return true;)",
         {language});
      const json found = js(search);
      if (!found.empty()) faults[language.get<std::string>()] = found;
    }
    EXPECT_EQ(faults, json::object()) << size;
  }
}

// Starts the program, records `keys` as real presses and checks what is
// stored and shown; then `other` leaves the overlay closed and `keys` opens it.
void MainWindow::record_real_presses(const Recording& r) {
  start();
  const Window main = main_window();
  ASSERT_TRUE(test::wait_for(10s, [&] { return x_.active_window() == main; }));
  count_answers();
  js("document.getElementById('shortcut-display').click(); return true;");
  ASSERT_EQ(js("return !document.getElementById('shortcut-recording-hint').hidden;"), true);
  xdotool({"key", r.keys});
  ASSERT_TRUE(answered("register_shortcut", 1)) << log();
  EXPECT_EQ(setting("shortcut"), r.stored);
  EXPECT_EQ(js("return [...document.querySelectorAll('#shortcut-display .kbd')]"
               ".map((k) => k.textContent).join(' ');"),
            r.caps);

  xdotool({"mousemove", "640", "400"});
  xdotool({"key", r.other});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(overlay_shown()) << r.other;
  xdotool({"key", r.keys});
  EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
}

// The old combination is free; the new one opens the overlay.
TEST_F(MainWindow, TheRecorderStoresRealKeyPressesAndTheNewShortcutOpensTheOverlay) {
  record_real_presses({"ctrl+shift+k", "Ctrl+Shift+K", "Ctrl Shift K", "alt+shift+s"});
}

// The web view names the logo key "Super" and leaves metaKey false. A
// capital K typed anywhere stays a K.
TEST_F(MainWindow, TheRecorderKeepsTheLogoKeyOfRealKeyPresses) {
  record_real_presses({"super+shift+k", "Cmd+Shift+K", "Win Shift K", "shift+k"});
}

TEST_F(MainWindow, ACombinationHeldByAnotherProgramGivesWayToThePreviousShortcut) {
  // Another client holds Ctrl+Shift+J (with and without the lock keys).
  Display* other = XOpenDisplay(desktop_.display().c_str());
  ASSERT_NE(other, nullptr);
  const KeyCode j = XKeysymToKeycode(other, XStringToKeysym("j"));
  for (unsigned int locks :
       {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
    XGrabKey(other, j, ControlMask | ShiftMask | locks, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  start();
  count_answers();
  // The press would go to the other program, so the page gets it from script.
  js(R"(
    document.getElementById('shortcut-display').click();
    window.dispatchEvent(new KeyboardEvent('keydown',
        {key: 'J', code: 'KeyJ', ctrlKey: true, shiftKey: true, bubbles: true}));
    return true;)");
  // Refused, then the previous one stored and registered again.
  ASSERT_TRUE(answered("register_shortcut", 2));
  EXPECT_EQ(js("return document.getElementById('shortcut-display').dataset.shortcut;"),
            "Alt+Shift+S");
  EXPECT_EQ(js("return [...document.querySelectorAll('#shortcut-display .kbd')]"
               ".map((k) => k.textContent).join(' ');"),
            "Alt Shift S");
  EXPECT_EQ(setting("shortcut"), "");
  // The previous shortcut works again.
  xdotool({"mousemove", "640", "400"});
  xdotool({"key", "alt+shift+s"});
  EXPECT_TRUE(test::wait_for(15s, [&] { return overlay_shown(); })) << log();
  XCloseDisplay(other);
}

}  // namespace
}  // namespace qv
