#include "framework/window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/trace.h"
#include "framework/app_origin.h"
#include "framework/bridge_protocol.h"
#include "framework/frozen_screen.h"
#include "framework/web_context.h"
#include "framework/window_modes.h"
#include "platform/main_thread.h"

namespace qv::fw {

namespace {

// How long a page may take to say that it keeps its window on Escape: a page
// that answers at all answers in a few milliseconds, and the window is to be
// gone within a fifth of a second of the key, however busy the page.
constexpr guint kEscapeAnswerMs = 100;

// Answers one page call through WebKit's reply object.
class WebViewReply final : public CallReply {
 public:
  WebViewReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}
  // WebKit's and the script engine's objects are the main thread's: a command
  // answered on a worker may let go of its reply there last, once the main
  // loop has sent the answer.
  ~WebViewReply() override {
    run_on_main([reply = reply_, context = context_.release()] {
      webkit_script_message_reply_unref(reply);
      if (context) g_object_unref(context);
    });
  }
  WebViewReply(const WebViewReply&) = delete;
  WebViewReply& operator=(const WebViewReply&) = delete;

  void send(std::string envelope_json) override {
    const GBytesPtr bytes(g_bytes_new(envelope_json.data(), envelope_json.size()));
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_, value.get());
    if (tracing()) trace(fmt::format("reply of {} bytes handed over", envelope_json.size()));
  }
  void refuse(std::string message) override {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// Gives a viewable window the keyboard focus directly, as of `time` (the X
// server's time of the user's action, or CurrentTime).
void take_focus(GtkWidget* window, guint32 time = CurrentTime) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), RevertToParent, time);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// No window manager gives a window that bypasses it the keyboard back once
// another window took it (the main window shown from the tray, a dialog): a
// click on it raises it over them and gives it the focus again.
// `owner`: whose handler it is, for it to disconnect.
void focus_on_click(GtkWidget* view, gpointer owner) {
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* view, GdkEventButton* event, gpointer) -> gboolean {
                     GtkWidget* window = gtk_widget_get_toplevel(view);
                     if (GdkWindow* gdk_window = gtk_widget_get_window(window))
                       gdk_window_raise(gdk_window);
                     take_focus(window, event->time);
                     return FALSE;  // the page gets the click as well
                   }),
                   owner);
}

// Stamps a window's map and its first paint after each map, for the benchmark.
void trace_window(GtkWidget* window, const std::string& label) {
  auto* name = new std::string(label);
  g_object_set_data_full(G_OBJECT(window), "qv-trace-label", name,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(
      window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
        auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), "qv-trace-label"));
        trace(fmt::format("window {} mapped", *label));
        g_object_set_data(G_OBJECT(w), "qv-trace-drawn", nullptr);
        return FALSE;
      }),
      nullptr);
  g_signal_connect_after(
      window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) {
        if (!gtk_widget_get_mapped(w) || g_object_get_data(G_OBJECT(w), "qv-trace-drawn"))
          return FALSE;
        g_object_set_data(G_OBJECT(w), "qv-trace-drawn", w);
        auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), "qv-trace-label"));
        trace(fmt::format("window {} drawn", *label));
        return FALSE;
      }),
      nullptr);
}

// What a page's context menu may offer: editing, the clipboard, spelling and
// input. Navigating (Back, Forward, Stop, Reload), opening, downloading and
// inspecting are not the pages' to offer.
bool offered_in_menus(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators and submenus
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      return true;
    default:
      return false;
  }
}

// Takes out what a page's menu may not offer, and the separators left at an
// end or next to another; false when nothing is left to show.
bool keep_edit_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> gone;
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;  // the last one kept after an item
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator)
        gone.push_back(item);
      else
        separator = item;
    } else if (offered_in_menus(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      separator = nullptr;
    } else {
      gone.push_back(item);
    }
  }
  if (separator) gone.push_back(separator);
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

// The work area of the screen a new window will most likely show on: the
// primary monitor's, else the first one's; none when there is no monitor.
std::optional<GdkRectangle> work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

double page_zoom() {
  // The web view zooms a page by the screen's font resolution over 96 dpi.
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

WindowSizes window_sizes(const WindowOptions& options, double zoom,
                         std::optional<GdkRectangle> area) {
  const auto scaled = [zoom](int size, int room) {
    const int wanted = static_cast<int>(std::lround(size * zoom));
    return room > 0 ? std::min(wanted, room) : wanted;
  };
  const int room_width = area ? area->width : 0;
  const int room_height = area ? area->height : 0;
  return {scaled(options.width, room_width), scaled(options.height, room_height),
          scaled(options.min_width, room_width), scaled(options.min_height, room_height)};
}

std::expected<std::unique_ptr<Window>, std::string> Window::create(
    GtkApplication* app, WebContext& web, const WindowOptions& options, uint64_t view_id,
    bool closable_by_page, WindowHooks hooks) {
  std::unique_ptr<Window> self(new Window);
  self->label_ = options.label;
  self->view_id_ = view_id;
  self->initial_url_ = page_url(options.page);
  self->hooks_ = std::move(hooks);
  self->context_menu_ = options.context_menu;
  self->build_gtk_window(app, options);
  // Without it the page would lie over nothing: black where it is clear.
  if (options.frozen_screen_veil && !self->freeze_screen_beneath(options))
    return std::unexpected(std::string("cannot copy the screen beneath the window"));
  self->build_view(web, options);
  self->follow_page(closable_by_page);
  self->follow_window(options.escape_closes);
  self->put_view_in_window(options.bypass_window_manager);
  return self;
}

void Window::build_gtk_window(GtkApplication* app, const WindowOptions& options) {
  window_ = ref_object(gtk_application_window_new(app));
  GtkWidget* window = window_.get();
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, options.title.c_str());
  // Only a page's sizes follow the zoom: the overlay's are its monitor's.
  const WindowSizes sizes =
      options.sized_for_page
          ? window_sizes(options, page_zoom(), work_area(window))
          : WindowSizes{options.width, options.height, options.min_width, options.min_height};
  gtk_window_set_default_size(w, sizes.width, sizes.height);
  if (sizes.min_width > 0 || sizes.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = sizes.min_width;
    geometry.min_height = sizes.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, options.skip_taskbar);
  gtk_window_set_focus_on_map(w, options.focus);
  if (!options.resizable) gtk_widget_set_size_request(window, options.width, options.height);
  if (options.x && options.y) gtk_window_move(w, *options.x, *options.y);
  if (options.transparent) make_transparent(window);
}

bool Window::freeze_screen_beneath(const WindowOptions& options) {
  backdrop_ = Backdrop::freeze(
      window_.get(),
      GdkRectangle{options.x.value_or(0), options.y.value_or(0), options.width, options.height},
      *options.frozen_screen_veil, options.frozen_screen_pixels,
      options.frozen_screen_first_row.value_or(0));
  return backdrop_ != nullptr;
}

void Window::build_view(WebContext& web, const WindowOptions& options) {
  // A transparent window (the overlay) takes the view made for it beforehand.
  LooseView spare;
  if (options.transparent) spare = web.take_spare();
  view_goes_back_ = options.transparent;
  own_process_ = spare.own_process;
  content_ = spare.view ? std::move(spare.content) : bridge_content();
  take_bridge_calls();
  view_ = spare.view ? std::move(spare.view) : ref_object(web.new_view(content_.get()));
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &clear);
  }
  // Files dropped on a window are not the page's business.
  gtk_drag_dest_unset(GTK_WIDGET(view_.get()));
}

void Window::take_bridge_calls() {
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandler);
  g_signal_connect(
      content_.get(), signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        auto answer = std::make_shared<WebViewReply>(reply, jsc_value_get_context(value));
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
        if (self->hooks_.call) self->hooks_.call(*self, text ? text.get() : "", std::move(answer));
        return TRUE;
      }),
      this);
}

void Window::follow_page(bool closable_by_page) {
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     static_cast<Window*>(data)->decide_policy(decision, type);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && tracing())
                       trace(fmt::format("page {} loaded", self->label_));
                     if (event == WEBKIT_LOAD_COMMITTED)
                       self->page_started(webkit_web_view_get_uri(view), "committed");
                   }),
                   this);
  // No page shows a script dialog: alert returns at once, confirm answers
  // false, prompt null, and leaving a page is never held up.
  g_signal_connect(
      view, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) -> gboolean {
        if (webkit_script_dialog_get_dialog_type(dialog) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
      }),
      this);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) -> gboolean {
                     // TRUE: no menu.
                     return !static_cast<Window*>(data)->context_menu_ || !keep_edit_items(menu);
                   }),
                   this);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   this);
  if (closable_by_page) {
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<Window*>(data)->request_close();
                     }),
                     this);
  }
}

void Window::follow_window(bool escape_closes) {
  GtkWidget* window = window_.get();
  if (escape_closes) {
    // Before the view: the page gets no Escape of its own, it is asked.
    g_signal_connect(window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                       if (event->keyval != GDK_KEY_Escape) return FALSE;
                       static_cast<Window*>(data)->escape();
                       return TRUE;
                     }),
                     this);
  }
  g_signal_connect(window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     if (self->hooks_.focused) self->hooks_.focused(*self);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<Window*>(data)->keeps_open() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     self->destroyed_ = true;
                     // The owner most often lets go of us here.
                     if (self->hooks_.destroyed) self->hooks_.destroyed(*self);
                   }),
                   this);
}

void Window::put_view_in_window(bool without_window_manager) {
  GtkWidget* window = window_.get();
  GtkWidget* view = GTK_WIDGET(view_.get());
  if (without_window_manager) {
    bypass_window_manager_ = true;
    bypass_window_manager(window);
    focus_on_click(view, this);
  }
  if (backdrop_) backdrop_->attach(view_.get(), content_.get());
  if (tracing()) trace_window(window, label_);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
}

void Window::let_go_of_view() {
  escape_asked_.cancel();
  escape_deadline_.cancel();
  backdrop_.reset();
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

Window::~Window() {
  let_go_of_view();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (!destroyed_) gtk_widget_destroy(window_.get());
  }
}

LooseView Window::take_view_back() {
  if (!view_goes_back_ || !view_) return {};
  let_go_of_view();
  gtk_container_remove(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_.get()));
  return {std::exchange(view_, nullptr), std::exchange(content_, nullptr), own_process_,
          unanswered_};
}

void Window::page_started(const char* uri, std::string_view how) {
  if (tracing()) trace(fmt::format("page {} {}", label_, how));
  committed_uri_ = uri ? uri : "";
  if (hooks_.committed) hooks_.committed(*this);
}

Caller Window::caller(PageRef page) const {
  Caller caller;
  caller.window_label = label_;
  caller.webview_label = label_;
  caller.page = page;
  caller.app_origin = is_app_origin(committed_uri_);
  return caller;
}

void Window::open(bool visible, bool focus) {
  // The toolkit lays out a hidden window only when it shows it: its page would
  // start in a viewport of no size and meet its own at the first frame, laid
  // out and painted again whole, every canvas made again.
  if (!visible) {
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(window_.get(), nullptr, &natural);
    GtkAllocation area{0, 0, width, height};
    gtk_widget_size_allocate(window_.get(), &area);
  }
  // A view given back by the last such window may still hold this page.
  const char* held = view_goes_back_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
  if (held && initial_url_ == held) {
    page_started(held, "reopened");
    webkit_web_view_evaluate_javascript(view_.get(), kReopenScript, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else {
    webkit_web_view_load_uri(view_.get(), initial_url_.c_str());
  }
  if (tracing()) trace(fmt::format("window {} created", label_));
  if (!visible) return;
  if (focus) {
    gtk_window_present(gtk_window());
  } else {
    gtk_widget_show(window_.get());
  }
}

void Window::show() {
  if (tracing()) trace(fmt::format("window {} show", label_));
  gtk_widget_show(window_.get());
  if (backdrop_) paint_backdrop_now(window_.get());
}

void Window::hide() {
  gtk_widget_hide(window_.get());
}

void Window::focus(uint32_t user_time) {
  if (tracing()) trace(fmt::format("window {} focus", label_));
  GtkWidget* window = window_.get();
  if (bypass_window_manager_) {
    // No window manager hands this window the focus; the X server refuses it
    // to a window that is not yet viewable.
    gtk_widget_show(window);
    if (gtk_widget_get_mapped(window)) {
      take_focus(window);
    } else if (!focus_on_map_) {
      focus_on_map_ = g_signal_connect(window, "map-event",
                                       G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer data) {
                                         auto* self = static_cast<Window*>(data);
                                         g_signal_handler_disconnect(window, self->focus_on_map_);
                                         self->focus_on_map_ = 0;
                                         take_focus(window);
                                         return FALSE;
                                       }),
                                       this);
    }
    return;
  }
  // A current server time lets the window manager grant the focus to a
  // request that no key press of ours preceded (a tray choice, a second start).
  guint32 time = user_time;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (time == 0 && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(gtk_window(), time);
}

void Window::close() {
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void Window::request_close() {
  if (!keeps_open()) close();
}

void Window::escape() {
  // A second Escape does not wait for the page either.
  if (escape_asked_.pending()) {
    close();
    return;
  }
  escape_asked_.run(view_.get(), kEscapeScript, [this](bool keep) {
    escape_deadline_.cancel();
    if (!keep) close();
  });
  escape_deadline_.after_ms(kEscapeAnswerMs, [this] {
    escape_asked_.cancel();
    unanswered_ = true;
    if (tracing()) trace(fmt::format("window {} closed without its page's answer", label_));
    close();
  });
}

void Window::reload() {
  webkit_web_view_reload(view_.get());
}

void Window::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest r;
  const char* uri = webkit_uri_request_get_uri(request);
  r.uri = uri ? uri : "";
  r.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  r.link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  r.user_gesture = webkit_navigation_action_is_user_gesture(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  r.modifier_held = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const char* target = webkit_navigation_action_get_frame_name(action);
  r.target = target ? target : "";
  r.initial_url = initial_url_;
  switch (decide_navigation(r)) {
    case NavigationVerdict::allow:
      webkit_policy_decision_use(decision);
      return;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      return;
    case NavigationVerdict::open_outside:
      webkit_policy_decision_ignore(decision);
      if (hooks_.open_outside) hooks_.open_outside(*this, r.uri);
      return;
  }
}

}  // namespace qv::fw
