#include "framework/web_context.h"

#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/trace.h"
#include "framework/app_origin.h"
#include "framework/bridge_protocol.h"
#include "framework/frozen_screen.h"
#include "framework/locale_language.h"
#include "framework/window_modes.h"
#include "platform/process.h"

namespace qv::fw {

namespace {

// The web process's memory limit; its release starts at a third of it.
constexpr guint kWebProcessMemoryLimitMb = 300;
// How long the throwaway window lives: long enough for its first frame.
constexpr guint kThrowawaySeconds = 2;
// How long a page given back may take to put itself away: a page that answers
// at all takes a few milliseconds.
constexpr guint kPutAwayPatienceMs = 300;

struct MemoryPressureFree {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using MemoryPressurePtr = std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureFree>;

struct ApplicationInfoUnref {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref>;

// The settings of every web view. Every page is drawn on the CPU: composited,
// a page keeps a GL context, its buffers and its layers' tiles in the web
// process for as long as it lives, and without a GPU each of its frames is
// composed whole, too slow to follow the pointer. A transparent window's page
// lies over what its window paints itself (see Window).
GObjectPtr<WebKitSettings> view_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Each change is painted where it is: joined into one box, a mark at the top
  // and the hint at the bottom had a whole screen painted for them.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_str_equal(webkit_feature_get_identifier(feature), "UnifyDamagedRegions"))
      webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

void destroy_window(GObjectPtr<GtkWidget>& window) {
  if (window) gtk_widget_destroy(window.get());
  window.reset();
}

// The pages' own code in the web process (page_extension/), beside the program
// or, for a program built elsewhere in the build tree, where it was built.
constexpr std::string_view kPageExtensionDir = "web-extensions";

// False when there are none.
bool use_page_extensions(WebKitWebContext* context, std::string_view product_name) {
  std::vector<std::filesystem::path> places;
  if (auto program = current_executable())
    places.push_back(program->parent_path() / kPageExtensionDir);
  places.emplace_back(QV_BUILT_PAGE_EXTENSIONS);
  for (const auto& place : places) {
    std::error_code ec;
    if (std::filesystem::is_directory(place, ec)) {
      webkit_web_context_set_web_extensions_directory(context, place.c_str());
      return true;
    }
  }
  // Pages then paint over the frozen screen without it (traces may stay), and
  // large batches of pushed items go as scripts.
  log("[{}] no page extensions beside the program ({})", product_name, places.front().string());
  return false;
}

}  // namespace

void LoopCall::cancel() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  fn_ = nullptr;
}

void LoopCall::when_idle(std::function<void()> fn) {
  cancel();
  fn_ = std::move(fn);
  source_ = g_idle_add_full(G_PRIORITY_LOW, &LoopCall::run, this, nullptr);
}

void LoopCall::after_seconds(guint seconds, std::function<void()> fn) {
  cancel();
  fn_ = std::move(fn);
  source_ = g_timeout_add_seconds(seconds, &LoopCall::run, this);
}

void LoopCall::after_ms(guint ms, std::function<void()> fn) {
  cancel();
  fn_ = std::move(fn);
  source_ = g_timeout_add(ms, &LoopCall::run, this);
}

gboolean LoopCall::run(gpointer self) {
  auto* call = static_cast<LoopCall*>(self);
  call->source_ = 0;
  const std::function<void()> fn = std::move(call->fn_);
  call->fn_ = nullptr;
  fn();
  return G_SOURCE_REMOVE;
}

namespace {

// What a script's answer finds when it comes: whether it was cancelled, and
// only if not, who waits for it.
struct PendingScript {
  GObjectPtr<GCancellable> cancellable;
  ScriptCall* owner;
};

}  // namespace

void ScriptCall::cancel() {
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  done_ = nullptr;
}

void ScriptCall::run(WebKitWebView* view, const char* script, std::function<void(bool)> done) {
  cancel();
  cancellable_.reset(g_cancellable_new());
  done_ = std::move(done);
  auto* pending = new PendingScript{ref_object(cancellable_.get()), this};
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, cancellable_.get(),
                                      &ScriptCall::finished, pending);
}

void ScriptCall::finished(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GErrorOut error;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  // Its owner may be gone: it cancelled the call as it went.
  if (g_cancellable_is_cancelled(pending->cancellable.get())) return;
  ScriptCall& call = *pending->owner;
  call.cancellable_.reset();
  const std::function<void(bool)> done = std::move(call.done_);
  call.done_ = nullptr;
  // It may let go of the call's owner.
  if (done) done(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
}

GObjectPtr<WebKitUserContentManager> bridge_content() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kBridgeHandler).c_str(), nullptr);
  return content;
}

WebContext::WebContext(Options options) : options_(std::move(options)) {
  // Past about 100 MB the web process lets go of what it can rebuild (caches,
  // collected script memory) at its next check, every 30 s: an overlay leaves
  // ~90 MB behind that it would otherwise keep for good. No page is ever
  // killed for its size (no kill threshold), and a check only every 30 s
  // leaves the caches to presses that follow one another.
  const MemoryPressurePtr pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMb);
  context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure.get(), nullptr)));
  page_extensions_ = use_page_extensions(context_.get(), options_.product_name);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // A secure context gives the pages crypto.randomUUID and the clipboard;
  // CORS lets module scripts load from the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit reads the language from the C library's locale, which is "C" when
  // the user's locale is not installed; the pages ask navigator.language.
  if (const auto tag = language_tag_from_environment()) {
    const char* const languages[] = {tag->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context_.get(), languages);
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(
        context_.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          static_cast<WebContext*>(self)->drive(session);
        }),
        this);
  }
}

WebContext::~WebContext() {
  after_warm_pages_.cancel();
  throwaway_end_.cancel();
  next_spare_.cancel();
  put_away_script_.cancel();
  put_away_deadline_.cancel();
  shared_process_asked_.cancel();
  putting_away_ = {};
  destroy_window(throwaway_window_);
  if (warm_view_) g_signal_handlers_disconnect_by_data(warm_view_, this);
  warm_view_ = nullptr;  // goes with its window
  destroy_window(warm_window_);
  spare_ = {};
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void WebContext::drive(WebKitAutomationSession* session) {
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), options_.automation_name.c_str());
  webkit_application_info_set_version(info.get(), 1, 0, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto& options = static_cast<WebContext*>(self)->options_;
                     return options.automation_view ? options.automation_view() : nullptr;
                   }),
                   this);
}

void WebContext::start_warm_view() {
  // A driven session counts the program's views; it gets none of its own.
  if (options_.automation || warm_view_) return;
  // An offscreen window is never mapped on the screen, and a page in it has no
  // bridge: whatever it runs calls nothing.
  warm_window_ = ref_object(gtk_offscreen_window_new());
  GObjectPtr<WebKitSettings> settings = view_settings();
  warm_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "settings", settings.get(), nullptr));
  count_view(warm_view_);
  gtk_container_add(GTK_CONTAINER(warm_window_.get()), GTK_WIDGET(warm_view_));
  gtk_widget_show_all(warm_window_.get());
}

void WebContext::keep_warm() {
  if (!warm_view_) return;
  // Each warm page in turn, then the empty document of the app's origin.
  g_signal_connect(warm_view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<WebContext*>(self)->warm_next();
                   }),
                   this);
  warm_next();
}

void WebContext::warm_next() {
  if (warm_pages_loaded_ < options_.warm_pages.size()) {
    const std::string url = page_url(options_.warm_pages[warm_pages_loaded_++]);
    webkit_web_view_load_uri(warm_view_, url.c_str());
  } else if (warm_pages_loaded_++ == options_.warm_pages.size()) {
    const std::string origin = page_url("");
    webkit_web_view_load_html(warm_view_, "<!doctype html><title></title>", origin.c_str());
    // The first overlay-like window would pay once for the first full-screen
    // frame of a transparent window over a frozen screen: a throwaway one
    // pays instead, once the start is over.
    after_warm_pages_.when_idle([this] {
      warm_window_paths(nullptr);
      make_spare_view();
    });
  }
}

void WebContext::warm_window_paths(WebKitWebView* related) {
  if (options_.warm_window_page.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  destroy_window(throwaway_window_);
  throwaway_window_ = ref_object(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* window = throwaway_window_.get();
  GtkWindow* w = GTK_WINDOW(window);
  gtk_widget_set_size_request(window, area.width, area.height);
  gtk_window_set_decorated(w, FALSE);
  make_transparent(window);
  bypass_window_manager(window);
  // Mapped wholly outside the screen, it shows nowhere, yet the X server, the
  // toolkit and the web process do all the work of a first overlay.
  gtk_window_move(w, -2 * area.width - 1000, -2 * area.height - 1000);
  // Any veil but none: a clear one is no work at all.
  if (CairoSurfacePtr backdrop = freeze_screen_beneath(window, area, 0.5))
    paint_beneath_always(window, std::move(backdrop));
  GObjectPtr<WebKitSettings> settings = view_settings();
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "settings", settings.get(), nullptr))
                            : GTK_WIDGET(new_view(nullptr));
  if (related) count_view(WEBKIT_WEB_VIEW(view));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  // Without the bridge the page stops at its first call.
  const std::string url = page_url(options_.warm_window_page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show(window);
  paint_backdrop_now(window);
  // Below every other window, so that an overlay opened meanwhile stays on top.
  gdk_window_lower(gtk_widget_get_window(window));
  throwaway_end_.after_seconds(kThrowawaySeconds, [this] { destroy_window(throwaway_window_); });
}

LooseView WebContext::take_spare() {
  if (spare_.view) return std::exchange(spare_, {});
  // None ready: the last page is still putting itself away (it is not kept
  // for this window), or the window before went before its spare was made.
  if (!warm_view_) return {};
  return new_loose_view();
}

void WebContext::window_gone(LooseView given_back) {
  // A new view for each overlay left some of the toolkit's and the engine's
  // bookkeeping behind in the program for good, some 13 KB an opening; one
  // in a process of its own is let go once the process of every window
  // answers again, and the process goes with it.
  const bool keep = given_back.view && warm_view_ && !spare_.view && !putting_away_.view &&
                    !(given_back.own_process && shared_process_answers_);
  if (keep && given_back.unanswered) {
    // It will not answer the put-away either: no time is lost waiting.
    putting_away_ = std::move(given_back);
    put_away(false);
    return;
  }
  if (keep) {
    WebKitWebView* view = given_back.view.get();
    // A page that can serve the next window stays, put away: each page loaded
    // for an overlay left some 65 KB in the web process for good. One that
    // cannot is emptied, and not kept to go back to.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
    putting_away_ = std::move(given_back);
    put_away_script_.run(view, kPutAwayScript, [this](bool) { put_away(true); });
    put_away_deadline_.after_ms(kPutAwayPatienceMs, [this] { put_away(false); });
    return;
  }
  given_back = {};
  // The overlay that took the spare view is gone, most often: the next one
  // is made now, while nobody waits for the web process.
  if (!warm_view_ || spare_.view || putting_away_.view || next_spare_.pending()) return;
  next_spare_.when_idle([this] { make_spare_view(); });
}

void WebContext::put_away(bool in_time) {
  put_away_script_.cancel();
  put_away_deadline_.cancel();
  LooseView view = std::exchange(putting_away_, {});
  if (in_time) {
    if (!view.own_process) shared_process_answers_ = true;
    if (!spare_.view) spare_ = std::move(view);
    return;
  }
  // Busy or hung, the page is not kept: let go of, it ends once its process
  // gets to it. Should its process be the one of every window, the next
  // overlay's page waits in a process of its own, made now, until that one
  // answers again.
  if (tracing()) trace("page not put away in time");
  if (!view.own_process && shared_process_answers_ && warm_view_) {
    shared_process_answers_ = false;
    shared_process_asked_.run(warm_view_, "true", [this](bool) { shared_process_answers(); });
  }
  view = {};
  if (!spare_.view) make_spare_view();
}

void WebContext::shared_process_answers() {
  if (tracing()) trace("web process answers again");
  shared_process_answers_ = true;
  // The spare in a process of its own goes, and that process with it.
  if (spare_.view && spare_.own_process) {
    spare_ = {};
    if (!next_spare_.pending()) next_spare_.when_idle([this] { make_spare_view(); });
  }
}

void WebContext::make_spare_view() {
  if (!warm_view_ || spare_.view) return;
  // A page made in the shared web process restyles and repaints every other
  // page there (the main page, drawn on the CPU, for some 10 ms); made at a
  // press, it held up the overlay's own page by as much. So the overlay's
  // view is made ahead, its page waiting empty, and the press only loads it.
  spare_ = new_loose_view();
  if (spare_.own_process) warm_own_process();
}

void WebContext::warm_own_process() {
  // A process starts with its view's first page: at once, so that the press
  // finds it running.
  const std::string origin = page_url("");
  webkit_web_view_load_html(spare_.view.get(), "<!doctype html><title></title>", origin.c_str());
  // And the first window over a frozen screen would pay for its page's code
  // and its first full-screen frame there: a throwaway one pays instead.
  warm_window_paths(spare_.view.get());
}

LooseView WebContext::new_loose_view() {
  LooseView made;
  made.content = bridge_content();
  // While the process of every window does not answer, a page there would
  // wait for it. One still putting a page away most often just got the
  // window's going: a process for each quick press would cost more.
  made.own_process = !shared_process_answers_;
  made.view.reset(
      WEBKIT_WEB_VIEW(g_object_ref_sink(new_view(made.content.get(), made.own_process))));
  return made;
}

WebKitWebView* WebContext::new_view(WebKitUserContentManager* content, bool own_process) {
  GObjectPtr<WebKitSettings> settings = view_settings();
  WebKitWebView* view = nullptr;
  if (warm_view_ && !own_process) {
    // Every window runs in the web process of the warm view: one process for
    // all, already running when a window opens. A related view shares its
    // web process (and so its web context).
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", warm_view_,
                                        "user-content-manager", content, "settings", settings.get(),
                                        nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                        "user-content-manager", content, "settings", settings.get(),
                                        "is-controlled-by-automation",
                                        options_.automation ? TRUE : FALSE, nullptr));
  }
  count_view(view);
  return view;
}

void WebContext::count_view(WebKitWebView* view) {
  if (!tracing()) return;
  trace(fmt::format("views {}", ++views_));
  // An object's data goes when it is finalized, not when it is disposed (as a
  // destroyed window's view is, whoever still holds it).
  g_object_set_data_full(
      G_OBJECT(view), "qv-counted", this, +[](gpointer self) {
        trace(fmt::format("views {}", --static_cast<WebContext*>(self)->views_));
      });
}

void WebContext::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* web = static_cast<WebContext*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse response;
  if (web->options_.resolve_asset) {
    response = web->options_.resolve_asset(path ? path : "");
  } else {
    response.status = 500;
  }
  const GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    // fetch() reads the type from the headers only.
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace qv::fw
