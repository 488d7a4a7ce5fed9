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
  // Its page runs in a web process of its own, not in the one of every window.
  bool own_process = false;
  // Its page left a question of its window unanswered (see Window::escape).
  bool unanswered = false;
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
  // Runs `fn` once after `ms` milliseconds; replaces a pending call.
  void after_ms(guint ms, std::function<void()> fn);

 private:
  static gboolean run(gpointer self);
  guint source_ = 0;
  std::function<void()> fn_;
};

// A script run in a web view whose answer is awaited; the answer is dropped
// when it is cancelled or its holder goes, however late it comes.
class ScriptCall {
 public:
  ScriptCall() = default;
  ~ScriptCall() { cancel(); }
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

  bool pending() const { return cancellable_ != nullptr; }
  void cancel();
  // Runs `script` in `view`; `done` gets true when its value is true, false for
  // any other value or when it failed. Replaces a pending call.
  void run(WebKitWebView* view, const char* script, std::function<void(bool)> done);

 private:
  static void finished(GObject* view, GAsyncResult* result, gpointer pending);
  GObjectPtr<GCancellable> cancellable_;
  std::function<void(bool)> done_;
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
  // The view for a transparent window: the one made ahead, else a new one
  // (none while driven, when each window makes its own).
  LooseView take_spare();
  // A window went, with the view it gives back (see Window::take_view_back):
  // that view is the next spare once its page has put itself away for the
  // next window, or been emptied. A page that does not answer in time is not
  // kept; its web process is then taken for busy, and the next spare made in a
  // process of its own until that one answers again. Without a view given
  // back the next spare is made when the loop is idle.
  void window_gone(LooseView given_back);

  // Whether the web process loads the pages' extension (page_extension/).
  bool page_extensions() const { return page_extensions_; }

  // A new view in the one web process, or (`own_process`) in a new process of
  // its own; a view without `content` has no bridge. Floating, as a new widget is.
  WebKitWebView* new_view(WebKitUserContentManager* content, bool own_process = false);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void warm_next();
  // The throwaway window, its page in the process of `related` (none: the
  // process of every window).
  void warm_window_paths(WebKitWebView* related);
  void make_spare_view();
  // Starts a spare's process of its own and compiles the window page's code there.
  void warm_own_process();
  LooseView new_loose_view();
  // The page given back answered, or `put_away` was not.
  void put_away(bool in_time);
  // The web process of every window answers again after it did not.
  void shared_process_answers();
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
  // A view given back whose page is putting itself away, and its time to.
  LooseView putting_away_;
  ScriptCall put_away_script_;
  LoopCall put_away_deadline_;
  // Whether the web process of every window answered last time it was asked;
  // while it does not, it is asked again until it does.
  bool shared_process_answers_ = true;
  ScriptCall shared_process_asked_;
  size_t views_ = 0;  // counted only while tracing
  bool page_extensions_ = false;
};

}  // namespace qv::fw
