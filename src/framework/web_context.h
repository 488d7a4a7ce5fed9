#pragma once

// The application's one web context: the app scheme its pages are served from,
// one web process for every window's page, kept warm by a view that no window
// shows, the view made ahead for the next transparent window, and a throwaway
// window that pays the first overlay-like window's costs at start. Main thread
// only; every window, view and source it made goes with it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/start_options.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

// The script-message handler pages post their bridge calls to.
inline constexpr std::string_view kBridgeHandler = "qv";

// A content manager that takes the pages' calls to the bridge.
GObjectPtr<WebKitUserContentManager> bridge_content();

// A web view with its content manager, not yet in a window.
struct LooseView {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
};

// One pending call of the main loop, removed when its holder goes.
class LoopCall {
 public:
  LoopCall() = default;
  ~LoopCall() { cancel(); }
  LoopCall(const LoopCall&) = delete;
  LoopCall& operator=(const LoopCall&) = delete;

  bool pending() const { return source_ != 0; }
  void cancel();
  // Runs `fn` once the loop has nothing more urgent to do; replaces a pending call.
  void when_idle(std::function<void()> fn);
  // Runs `fn` once after `seconds`; replaces a pending call.
  void after_seconds(guint seconds, std::function<void()> fn);

 private:
  static gboolean run(gpointer self);
  guint source_ = 0;
  std::function<void()> fn_;
};

class WebContext {
 public:
  struct Options {
    AssetResolver resolve_asset;          // serves the app scheme
    std::vector<std::string> warm_pages;  // see StartOptions
    std::string warm_window_page;
    std::string product_name;  // what its log lines start with
    // Lets WebKitWebDriver drive the program: then no view is kept warm.
    bool automation = false;
    std::string automation_name;  // what the driver is told the program is
    // The view a driving session asks for; null when none can be made.
    std::function<WebKitWebView*()> automation_view;
  };

  explicit WebContext(Options options);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // Starts the warm view's web process; at start, before the first window.
  void start_warm_view();
  // Loads the warm pages in turn, then makes the throwaway window and the
  // spare view; once the start is over.
  void keep_warm();
  // The view made ahead for a transparent window, if there is one.
  LooseView take_spare();
  // A window went, with the view it gives back (see Window::take_view_back):
  // that view is the next spare, its page put away for the next window or
  // emptied; without one the next spare view is made when the loop is idle.
  void window_gone(LooseView given_back);

  // Whether the web process loads the pages' extension (page_extension/).
  bool page_extensions() const { return page_extensions_; }

  // A new view in the one web process; a view without `content` has no bridge.
  // Floating, as a new widget is.
  WebKitWebView* new_view(WebKitUserContentManager* content);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void warm_next();
  void warm_window_paths();
  void make_spare_view();
  // With tracing on, stamps "views N", the web views alive, as each comes and goes.
  void count_view(WebKitWebView* view);
  void drive(WebKitAutomationSession* session);

  Options options_;
  GObjectPtr<WebKitWebContext> context_;
  // A page that no window shows, holding the one web process of every window.
  GObjectPtr<GtkWidget> warm_window_;
  WebKitWebView* warm_view_ = nullptr;  // owned by warm_window_
  size_t warm_pages_loaded_ = 0;
  LoopCall after_warm_pages_;
  // The window that warms an overlay's paths, and its end.
  GObjectPtr<GtkWidget> throwaway_window_;
  LoopCall throwaway_end_;
  // The next transparent window's view, made ahead with its content manager.
  LooseView spare_;
  LoopCall next_spare_;
  size_t views_ = 0;  // counted only while tracing
  bool page_extensions_ = false;
};

}  // namespace qv::fw
