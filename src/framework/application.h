#pragma once

// The application over GtkApplication and WebKitGTK: one shared web context
// whose custom scheme serves the app's pages (web_context.h), windows kept by
// label on the main thread (window.h), the bridge on every web view, the tray,
// the deep-link service and the single-instance hand-over. No GTK or WebKit
// type shows here. Everything here runs on the main thread unless it says
// otherwise.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge.h"
#include "framework/deep_links.h"
#include "framework/start_options.h"
#include "framework/tray.h"
#include "platform/url_opener.h"

namespace qv::fw {

class Application;
struct ApplicationImpl;

// A handle to the application usable from any thread, also after it has ended
// (calls then do nothing).
class AppRemote : public std::enable_shared_from_this<AppRemote> {
 public:
  // Any thread: sends an event to every listening page; false when it cannot be sent.
  bool emit(std::string_view event, std::string payload_json);
  // Any thread: runs `fn` on the main thread while the application lives.
  void with_app(std::function<void(Application&)> fn);
  // Any thread: ends the event loop; Application::run then returns `code`.
  void exit(int code);
  // Any thread: how many pixels one unit of window placement holds on this
  // desktop (GDK_SCALE or the desktop's window scaling); 1 before the start.
  int desktop_scale() const { return desktop_scale_.load(); }

 private:
  friend class Application;
  friend struct ApplicationImpl;
  std::shared_ptr<Bridge::Shared> bridge_;
  std::atomic<Application*> app_{nullptr};  // read on the main thread only
  std::atomic<int> desktop_scale_{1};
};

class Application {
 public:
  using Setup = std::function<std::expected<void, std::string>(Application&)>;

  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The program's own commands; without a handler every one is unknown.
  void set_command_handler(CommandHandler handler);
  // Runs work off the main loop (letting go of a large answer's text); any
  // thread, may throw when it cannot. Without it that work runs where it is.
  using Background = std::function<void(std::function<void()> work)>;
  void set_background(Background background);
  // Links a page may not follow open in the user's browser through `urls`,
  // which outlives the application; without it they are not opened.
  void set_url_opener(const UrlOpener& urls);
  void set_setup(Setup setup);
  // Lets WebKitWebDriver drive the program (test builds only).
  void set_automation(bool allowed);
  // Called on the main thread when another start of the program handed over.
  void set_second_start_handler(std::function<void()> handler);

  // Builds the application from `options` and runs the event loop; returns the
  // exit code. A second start hands its deep links to the running process and
  // returns 0 at once.
  int run(StartOptions options, int argc, char** argv);

  std::shared_ptr<AppRemote> remote() const;
  const StartOptions& options() const;
  DeepLinkService& deep_links();

  // Windows, by label.
  std::expected<void, std::string> create_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  void show_window(std::string_view label);
  void hide_window(std::string_view label);
  // `user_time`: the X server time of the user action that asked for it; 0
  // takes the server's current time.
  void focus_window(std::string_view label, uint32_t user_time = 0);
  // A close request: the window's close-request handler may keep it.
  void close_window(std::string_view label);
  // Loads the window's page again; the window keeps its size and place.
  void reload_window(std::string_view label);
  // `keep_open` runs on each close request of the window; true keeps it.
  void set_close_request_handler(std::string_view label, std::function<bool()> keep_open);
  // Runs once when the window is gone, whatever closed it.
  void set_destroy_handler(std::string_view label, std::function<void()> handler);
  // Runs each time the window takes the keyboard focus.
  void set_focus_handler(std::string_view label, std::function<void()> handler);

  // The tray icon with the default icon and these items; replaces an earlier one.
  std::expected<void, std::string> create_tray(std::vector<TrayItem> items,
                                               std::function<void(std::string_view)> on_item);

  // Ends the event loop; run() returns `code`.
  void exit(int code);

  bool emit(std::string_view event, std::string payload_json);

 private:
  // The GTK and WebKit side (application.cpp); also reached by native_views.h.
  friend struct NativeViews;
  std::unique_ptr<ApplicationImpl> impl_;
};

// Opens the X11 display that GTK will use; says why when there is none, in
// the words of `product_name`.
std::expected<void, std::string> open_display(std::string_view product_name);

}  // namespace qv::fw
