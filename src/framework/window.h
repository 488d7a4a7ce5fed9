#pragma once

// One window of the application: its GTK window, its web view with the bridge's
// content manager, its frozen screen when it has one, and every signal handler
// and main-loop source it set, all undone when it goes. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge.h"
#include "framework/start_options.h"
#include "framework/web_context.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

class Backdrop;
class WebContext;
class Window;

// A window's sizes in the toolkit's pixels; 0 for a minimum: none.
struct WindowSizes {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// What the web view zooms pages by under a text scale: the screen's font
// resolution (GDK_DPI_SCALE, the desktop's setting) over 96 dpi.
double page_zoom();

// The sizes of `options` zoomed by `zoom`, none larger than the work area.
WindowSizes window_sizes(const WindowOptions& options, double zoom,
                         std::optional<GdkRectangle> area);

// What a window hands to its owner. Each runs on the main thread.
struct WindowHooks {
  // A page of the window made a bridge call: its message text (empty when it
  // is no text) and the slot its answer goes to.
  std::function<void(Window&, std::string_view message, std::shared_ptr<CallReply> reply)> call;
  // The window's page committed a new document.
  std::function<void(Window&)> committed;
  // A click on a link the page may not follow asks for it in the user's browser.
  std::function<void(Window&, const std::string& uri)> open_outside;
  // The GTK window is being destroyed, whoever destroys it.
  std::function<void(Window&)> destroyed;
  // The window took the keyboard focus.
  std::function<void(Window&)> focused;
};

class Window {
 public:
  // Builds the window, not yet shown and its page not yet loaded.
  // `closable_by_page`: a page's window.close() closes it (the
  // automation session closes its windows that way).
  static std::expected<std::unique_ptr<Window>, std::string> create(
      GtkApplication* app, WebContext& web, const WindowOptions& options, uint64_t view_id,
      bool closable_by_page, WindowHooks hooks);
  // Starts loading the page, and shows the window (`visible`), with the focus (`focus`).
  void open(bool visible, bool focus);
  // Destroys the GTK window unless it is gone already.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  uint64_t view_id() const { return view_id_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return view_.get(); }
  const std::string& initial_url() const { return initial_url_; }      // what we loaded
  const std::string& committed_uri() const { return committed_uri_; }  // what it shows now
  // Who calls from `page` of this window: a window here holds one web view,
  // labelled as the window.
  Caller caller(PageRef page) const;

  void show();
  void hide();
  // `user_time`: the X server time of the user action that asked for it; 0
  // takes the server's current time.
  void focus(uint32_t user_time);
  // Destroys the GTK window: the `destroyed` hook runs.
  void close();
  // A close request, as the window's close button makes: closes the window
  // unless its close-request handler keeps it.
  void request_close();
  void reload();
  // While its GTK window is being destroyed: a transparent window's view with
  // its content manager, out of the window and free of its handlers, for the
  // next transparent window; nothing for any other window.
  LooseView take_view_back();
  // Runs once the window is gone, whatever closed it (its owner runs it).
  std::function<void()> on_destroyed;
  // Runs each time the window takes the keyboard focus (its owner runs it).
  std::function<void()> on_focused;
  // Runs on each close request; true keeps the window.
  void set_keep_open(std::function<bool()> keep_open) { keep_open_ = std::move(keep_open); }

 private:
  Window() = default;
  // The steps of create, in their order.
  void build_gtk_window(GtkApplication* app, const WindowOptions& options);
  // False when the screen cannot be copied.
  bool freeze_screen_beneath(const WindowOptions& options);
  // The view with its content manager: a transparent window's made ahead.
  void build_view(WebContext& web, const WindowOptions& options);
  // The page's bridge calls, as the content manager hands them over.
  void take_bridge_calls();
  // Navigation, loads, script dialogs, menus and new windows of the page.
  void follow_page(bool closable_by_page);
  // Escape, focus, close requests and the end of the GTK window.
  void follow_window(bool escape_closes);
  void put_view_in_window(bool without_window_manager);
  bool keeps_open() const { return keep_open_ && keep_open_(); }
  // The view shows a new document of `uri`, committed or a kept page reopened
  // (`how`, for the trace): the bridge takes it for a new page.
  void page_started(const char* uri, std::string_view how);
  // Its frozen screen and its handlers on the view and the content manager go.
  void let_go_of_view();
  // Escape closes a window built so unless its page keeps it, answering in time.
  void escape();
  // Pages never leave the app's origin (see decide_navigation).
  void decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  std::string label_;
  uint64_t view_id_ = 0;
  std::string initial_url_;
  std::string committed_uri_;
  WindowHooks hooks_;
  std::function<bool()> keep_open_;
  bool bypass_window_manager_ = false;
  bool context_menu_ = true;
  ScriptCall escape_asked_;   // the page is asked what Escape does
  LoopCall escape_deadline_;  // when it no longer may answer
  bool destroyed_ = false;
  bool view_goes_back_ = false;
  bool own_process_ = false;  // its view's page runs in a web process of its own
  bool unanswered_ = false;   // its page did not answer Escape in time
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<Backdrop> backdrop_;
  gulong focus_on_map_ = 0;  // a focus asked for before the window was viewable
};

}  // namespace qv::fw
