/*
 * Drives the overlay's commands and its global shortcut against fake windows, screens and shortcut
 * services. The shared AppState carries the overlay's open flag, its origin and its full-screen
 * flag; opening, closing and the shortcut handler all work through the open flag, so the tests
 * check it next to the window requests. The shortcut text takes a separate path: it is stored in a
 * file, read back trimmed, and parsed only when it is registered. Opening by shortcut finishes
 * after the handler has returned, so that test has to wait for it.
 */
#include "commands/capture/overlay_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/data_folder.h"
#include "capture/overlay_fakes.h"
#include "commands/capture/capture_shortcut.h"
#include "lib/app_state.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_window_lookup.h"
#include "platform/services.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::StderrCapture;

class OverlayCommands : public ::testing::Test {
 protected:
  OverlayCommands() {
    // This monitor lies left of the desktop origin, and the cursor at (-1910, 5) is inside its
    // 32x24 area. An opening that picks it must therefore report a negative origin.
    screens.monitors = {MonitorInfo{3, -1920, 0, 32, 24, 1.0f, true}};
    screens.cursor = {-1910, 5};
    ctx.state = &state;
    ctx.app = &app;
    ctx.platform = &platform;
    ctx.window_label = "overlay";
  }
  std::filesystem::path shortcut_file() { return app_data_path() / "shortcut"; }

  // Declared first, so it is constructed before the other members and destroyed after them.
  test::TempHome home;
  AppState state;
  test::OverlayApp app;
  FakeScreenCapture screens;
  FakeWindowLookup lookup;
  FakeGlobalShortcuts shortcuts;
  PlatformServices platform{.screens = &screens, .windows = &lookup, .shortcuts = &shortcuts};
  CallContext ctx;
};

// Polls every 10 ms for about 5 seconds, then looks one last time, so a condition met during the
// final sleep still counts.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

template <class T>
void poison(Guarded<T>& field) {
  try {
    (void)field.with([](T&) -> int { throw 1; });
  } catch (int) {
  }
}

TEST_F(OverlayCommands, ShowPresentsThenFocusesAndStopsAtAFailure) {
  EXPECT_EQ(show_overlay(&app).value(), nullptr) << "no overlay window: nothing to do";
  EXPECT_TRUE(app.window_host.requests().empty());

  app.window_host.add("overlay");
  EXPECT_EQ(show_overlay(&app).value(), nullptr);
  EXPECT_EQ(app.window_host.requests(),
            (std::vector<std::string>{"show overlay", "focus overlay"}));

  // A fresh app starts with an empty request log, so the check below shows that a failed show is
  // not followed by a focus request.
  test::OverlayApp failing;
  failing.window_host.add("overlay");
  failing.window_host.show_error = "cannot show";
  EXPECT_EQ(show_overlay(&failing).error(), "cannot show");
  EXPECT_EQ(failing.window_host.requests(), std::vector<std::string>{"show overlay"});
  failing.window_host.show_error.reset();
  failing.window_host.focus_error = "cannot focus";
  EXPECT_EQ(show_overlay(&failing).error(), "cannot focus");
}

TEST_F(OverlayCommands, CloseClearsTheFlagAndClosesTheCallingWindow) {
  ASSERT_TRUE(state.overlay_open.set({.open = true}));
  app.window_host.add("image_viewer");
  EXPECT_EQ(close_overlay(state, &app, "image_viewer").value(), nullptr);
  EXPECT_FALSE(state.overlay_open.get().value().open);
  EXPECT_FALSE(app.window_host.has_window("image_viewer")) << "the caller, not a label lookup";

  ASSERT_TRUE(state.overlay_open.set({.open = true}));
  app.window_host.close_error = "refused";
  EXPECT_EQ(close_overlay(state, &app, "overlay").error(), "refused");
  // The order matters: the window refused to close, yet the flag is already down, so a refused
  // close does not leave the overlay marked as open.
  EXPECT_FALSE(state.overlay_open.get().value().open) << "cleared before the close was asked";

  // During an opening the caller is a page on its way out; the flag is the opening's.
  app.window_host.close_error.reset();
  app.window_host.add("overlay");
  ASSERT_TRUE(state.overlay_open.set({.open = true, .opening = true, .openings = 2}));
  EXPECT_EQ(close_overlay(state, &app, "overlay").value(), nullptr);
  EXPECT_TRUE(state.overlay_open.get().value().open);
  EXPECT_FALSE(app.window_host.has_window("overlay"));

  // Kept for the end of the test, because the flag can no longer be read normally afterwards.
  poison(state.overlay_open);
  EXPECT_EQ(close_overlay(state, &app, "overlay").error(), kLockFailureText);
}

TEST_F(OverlayCommands, OpenAnswersNullWhateverHappened) {
  {
    StderrCapture err;
    // Only the null answer counts here; what the opening logs is captured and not compared.
    EXPECT_EQ(open_overlay(ctx).value(), nullptr);
  }
  EXPECT_TRUE(state.overlay_open.get().value().open);
  StderrCapture err;
  EXPECT_EQ(open_overlay(ctx).value(), nullptr);
  EXPECT_EQ(err.finish(), "") << "already open: nothing happens";
  // Two calls, one window: the second call found the flag set and built nothing.
  EXPECT_EQ(app.window_host.built().size(), 1u);
}

TEST_F(OverlayCommands, OriginAndFullScreenFlagBeforeAndAfterAnOpening) {
  EXPECT_EQ(get_overlay_screen_origin(state).value().dump(), "[0.0,0.0]");
  EXPECT_EQ(get_overlay_fullscreen_space(state).value(), false);
  {
    StderrCapture err;
    open_overlay(ctx);
  }
  // The x of the monitor under the cursor, where the answer was [0.0,0.0] before the opening.
  EXPECT_EQ(get_overlay_screen_origin(state).value().dump(), "[-1920.0,0.0]");

  poison(state.overlay_fullscreen_space);
  EXPECT_EQ(get_overlay_fullscreen_space(state).error(), kLockFailureText);
}

TEST_F(OverlayCommands, ShortcutFileIsStoredTrimmedAndReadTrimmed) {
  // No file exists yet, and that reads as an empty shortcut and not as an error.
  EXPECT_EQ(get_shortcut().value(), "");
  ASSERT_TRUE(set_shortcut("  Ctrl+Alt+K\r\n"));
  EXPECT_EQ(test::read_text(shortcut_file()), "Ctrl+Alt+K");
  EXPECT_EQ(get_shortcut().value(), "Ctrl+Alt+K");
  ASSERT_TRUE(set_shortcut("Ctrl+!")) << "the text is not checked";
  EXPECT_EQ(get_shortcut().value(), "Ctrl+!");
  ASSERT_TRUE(set_shortcut(""));
  EXPECT_EQ(test::read_text(shortcut_file()), "");
  struct stat st {};
  ASSERT_EQ(::stat(shortcut_file().c_str(), &st), 0);
  // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so the mode must be
  // exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A shortcut is a few words: anything longer is refused before it is stored.
  EXPECT_EQ(set_shortcut(std::string(2000, 'K')).error(),
            "Failed to save shortcut: the value is longer than 1024 bytes");
  // The refused value did not touch the file, which still holds the empty text stored before.
  EXPECT_EQ(test::read_text(shortcut_file()), "");

  // Written directly to the file, since the point is what the reader makes of bytes it cannot use.
  test::write_text(shortcut_file(), "\xFF\xFE");
  EXPECT_EQ(get_shortcut().value(), "") << "not UTF-8 counts as empty";

  std::filesystem::remove(shortcut_file());
  // A folder at the file's path makes the save fail. Only the prefix is compared, as the rest of
  // the message is the cause.
  std::filesystem::create_directory(shortcut_file());
  auto failed = set_shortcut("Alt+S");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to save shortcut: ")) << failed.error();
}

TEST_F(OverlayCommands, RegisterParsesThenReplacesTheLiveShortcut) {
  FakeGlobalShortcuts& service = shortcuts;
  EXPECT_EQ(register_shortcut(ctx, " ctrl + f5 ").value(), nullptr);
  EXPECT_EQ(service.registered, (std::vector<Accelerator>{{kModCtrl, "F5"}}));

  auto invalid = register_shortcut(ctx, "Ctrl+!");
  EXPECT_EQ(invalid.error(), "Invalid shortcut: unknown name \"!\"");
  // A long name is repeated only as far as its first 1,000 characters.
  EXPECT_EQ(register_shortcut(ctx, "Ctrl+" + std::string(size_t{10} << 20, 'x')).error(),
            "Invalid shortcut: unknown name \"" + std::string(1000, 'x') + "\u2026\"");
  // Registering parses first, then unregisters, then registers. Of the three calls so far only the
  // first got past parsing, hence a single unregister call.
  EXPECT_EQ(service.unregister_calls, 1) << "a parse failure leaves the live one";
  EXPECT_EQ(service.registered.size(), 1u);

  // Succeeds because the old registration is dropped before the new one is made.
  EXPECT_EQ(register_shortcut(ctx, "Ctrl+F5").value(), nullptr) << "the live one again";

  service.register_error = "the combination is held by another program";
  EXPECT_EQ(register_shortcut(ctx, "Alt+Shift+S").error(),
            "Failed to register shortcut: the combination is held by another program");
  // The price of that order: when the new combination is refused, the old one is not restored and
  // no shortcut is live.
  EXPECT_TRUE(service.registered.empty()) << "the old one is gone";

  // register_error is still set, so getting the unregister message shows that a failed unregister
  // ends the call before it tries to register.
  service.unregister_error = "no display";
  EXPECT_EQ(register_shortcut(ctx, "Alt+Shift+S").error(),
            "Failed to unregister shortcuts: no display");
  EXPECT_FALSE(std::filesystem::exists(shortcut_file())) << "registering stores nothing";

  // The service is the platform's: without one there is nothing to replace.
  platform.shortcuts = nullptr;
  // A missing service is reported with the same prefix as a failed unregister, the first step that
  // needs the service.
  EXPECT_EQ(register_shortcut(ctx, "Alt+Shift+S").error(),
            "Failed to unregister shortcuts: no global-shortcut service");
}

TEST_F(OverlayCommands, TheRegisteredHandlerTogglesTheOverlay) {
  ASSERT_TRUE(register_shortcut(ctx, "Alt+Shift+S"));
  ShortcutHandler handler = shortcuts.handlers.at(0);
  const Accelerator key{kModAlt | kModShift, "S"};
  {
    StderrCapture err;
    // The release comes first, so one built window at the end can only stem from the press.
    handler(key, ShortcutState::kReleased);
    handler(key, ShortcutState::kPressed);
    EXPECT_TRUE(state.overlay_open.get().value().open) << "claimed at the press";
    // The press returns with the flag set while the opening is still running. Waiting for it to
    // finish lets the next press meet a completed overlay, and keeps its log output inside the
    // capture.
    ASSERT_TRUE(wait_for([&] { return !state.overlay_open.get().value().opening; }));
  }
  EXPECT_EQ(app.window_host.built().size(), 1u) << "a release opens nothing";
  EXPECT_TRUE(state.overlay_open.get().value().open);

  // With the overlay open, the same key closes it: the flag is cleared and the window is gone by
  // the time the handler returns.
  handler(key, ShortcutState::kPressed);
  EXPECT_FALSE(state.overlay_open.get().value().open);
  EXPECT_FALSE(app.window_host.has_window("overlay"));

  // Flag set but the window gone some other way: a press only clears the flag.
  ASSERT_TRUE(state.overlay_open.set({.open = true}));
  handler(key, ShortcutState::kPressed);
  EXPECT_FALSE(state.overlay_open.get().value().open);
  EXPECT_EQ(app.window_host.built().size(), 1u);
}

TEST_F(OverlayCommands, StartRegistersTheStoredShortcutOrTheDefault) {
  const Accelerator fallback{kModAlt | kModShift, "S"};
  // No value in file means that no file exists; no value in registered means that nothing may be
  // registered.
  struct Case {
    std::optional<std::string> file;
    std::optional<Accelerator> registered;
  };
  // A missing or blank file falls back to the default. A text that does not parse does not: it
  // registers nothing and is logged. The byte-order mark is not trimmed away, so it becomes part
  // of an unknown name.
  const Case cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {" \t\n", fallback},
      {"  alt + shift + s \n", fallback},
      {"Cmd+ArrowUp", Accelerator{kModSuper, "ArrowUp"}},
      {"\xEF\xBB\xBF"
       "Alt+S",
       std::nullopt},
      {"Ctrl+!", std::nullopt},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(shortcut_file());
    if (c.file) {
      std::filesystem::create_directories(app_data_path());
      test::write_text(shortcut_file(), *c.file);
    }
    // A new service for each case, so registrations and call counts do not carry over.
    FakeGlobalShortcuts service;
    StderrCapture err;
    register_shortcut_at_start(service, capture_host(ctx));
    const std::string log = err.finish();
    if (c.registered) {
      EXPECT_EQ(service.registered, std::vector<Accelerator>{*c.registered}) << *c.file;
      // Falling back to the default is silent; only a shortcut that could not be registered is
      // logged.
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(service.registered.empty());
      EXPECT_NE(log.find("not registered: unknown name"), std::string::npos) << log;
    }
    // At start there is no earlier shortcut to replace, so unlike register_shortcut this path does
    // not unregister first.
    EXPECT_EQ(service.unregister_calls, 0);
  }
  std::filesystem::remove(shortcut_file());
  FakeGlobalShortcuts held;
  // With the file removed the default is tried, and it parses; the refusal now comes from the
  // service, and its reason must reach the log.
  held.register_error = "the combination is held by another program";
  StderrCapture err;
  register_shortcut_at_start(held, capture_host(ctx));
  EXPECT_NE(err.finish().find("held by another program"), std::string::npos);
}

}  // namespace
}  // namespace qv
