#pragma once

// The application over GtkApplication and WebKitGTK: one shared web context
// whose custom scheme serves the app's pages, windows kept by label on the main
// thread, the bridge on every web view, the tray, the deep-link service and the
// single-instance hand-over. Everything here runs on the main thread unless it
// says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

#include "framework/start_options.h"
#include "framework/bridge.h"
#include "framework/deep_links.h"
#include "platform/linux/gobject_ptr.h"
#include "framework/tray.h"

namespace qv::fw {

class Application;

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

  void set_command_handler(CommandHandler handler);
  void set_setup(Setup setup);
  // Lets WebKitWebDriver drive the program (test builds only).
  void set_automation(bool allowed);
  // Called on the main thread when another start of the program handed over.
  void set_second_start_handler(std::function<void()> handler);

  // Builds the application from `config` and runs the event loop; returns the
  // exit code. A second start hands its deep links to the running process and
  // returns 0 at once.
  int run(AppConfig config, int argc, char** argv);

  std::shared_ptr<AppRemote> remote() const { return remote_; }
  const AppConfig& config() const { return config_; }
  DeepLinkService& deep_links() { return deep_links_; }

  // Windows, by label.
  std::expected<void, std::string> create_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  void show_window(std::string_view label);
  void hide_window(std::string_view label);
  // `user_time`: the X server time of the user action that asked for it; 0
  // takes the server's current time.
  void focus_window(std::string_view label, uint32_t user_time = 0);
  void close_window(std::string_view label);
  // Loads the window's page again; the window keeps its size and place.
  void reload_window(std::string_view label);
  // `keep_open` runs on each close request of the window; true keeps it.
  void set_close_request_handler(std::string_view label, std::function<bool()> keep_open);
  // Runs once when the window is gone, whatever closed it.
  void set_destroy_handler(std::string_view label, std::function<void()> handler);
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  // The tray icon with the default icon and these items; replaces an earlier one.
  std::expected<void, std::string> create_tray(std::vector<TrayItem> items,
                                               std::function<void(std::string_view)> on_item);

  // Ends the event loop; run() returns `code`.
  void exit(int code);

  bool emit(std::string_view event, std::string payload_json);

 private:
  struct WindowEntry;
  class Sink;

  static void on_startup(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* cmd, gpointer self);
  static void on_shutdown(GApplication* app, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext* ctx, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer self);

  void startup();
  void follow_desktop_scale();
  void make_warm_view();
  void keep_warm_view();
  void warm_next();
  void warm_window_paths();
  void make_spare_view();
  // A new view in the one web process; a view without `content` has no bridge.
  WebKitWebView* new_view(WebKitUserContentManager* content);
  // With tracing on, stamps "views N", the web views alive, as each comes and goes.
  void count_view(WebKitWebView* view);
  void build_web_context();
  void handle_call(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void decide_policy(WindowEntry& entry, WebKitPolicyDecision* decision,
                     WebKitPolicyDecisionType type);
  void window_destroyed(const std::string& label);
  WindowEntry* find(std::string_view label) const;
  void flush();
  void fatal(std::string_view message);

  AppConfig config_;
  CommandHandler command_handler_;
  Setup setup_;
  bool automation_ = false;
  std::function<void()> second_start_;
  int exit_code_ = 0;
  bool started_ = false;  // we are the first instance and the loop ran
  uint64_t next_view_id_ = 1;
  int automation_windows_ = 0;
  size_t views_ = 0;  // counted only while tracing

  DeepLinkService deep_links_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<AppRemote> remote_;
  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<GDBusConnection> bus_;  // set when we are the first instance
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
  std::unique_ptr<Tray> tray_;
  gulong scale_handler_ = 0;  // on the default screen
  // A page that no window shows, holding the one web process of every window.
  GtkWidget* warm_window_ = nullptr;
  WebKitWebView* warm_view_ = nullptr;  // owned by warm_window_
  size_t warm_pages_loaded_ = 0;
  // The next transparent window's view, made ahead with its content manager.
  GObjectPtr<WebKitUserContentManager> spare_content_;
  GObjectPtr<WebKitWebView> spare_view_;
  guint spare_source_ = 0;  // the idle call that makes the next one
};

// Opens the X11 display that GTK will use; says why when there is none.
std::expected<void, std::string> open_display();

}  // namespace qv::fw
