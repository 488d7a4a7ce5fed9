#include "framework/application.h"

#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/log.h"
#include "base/trace.h"
#include "framework/app_origin.h"
#include "framework/bridge_protocol.h"
#include "framework/file_dialog.h"
#include "framework/locale_language.h"
#include "platform/main_thread.h"
#include "framework/second_start.h"
#include "framework/outside_links.h"
#include "framework/window_picture.h"
#include "lib/task_pool.h"

namespace qv::fw {

namespace {

constexpr std::string_view kBridgeHandler = "qv";
// The message a page sends for the next band of the frozen screen its window
// paints, and about how much of it a band holds: small enough never to hold up
// a move for long.
constexpr std::string_view kPictureHandler = "qvpicture";
constexpr size_t kPictureBandBytes = size_t{256} << 10;
// How long a second start waits for a first instance to take its arguments.
constexpr std::chrono::seconds kSecondStartPatience{5};
// The web process's memory limit; its release starts at a third of it.
constexpr guint kWebProcessMemoryLimitMb = 300;

// The settings of every web view. Every page is drawn on the CPU: composited,
// a page keeps a GL context, its buffers and its layers' tiles in the web
// process for as long as it lives, and without a GPU each of its frames is
// composed whole, too slow to follow the pointer. A transparent window's page
// lies over what its window paints itself (see create_window).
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

// A content manager that takes the pages' calls to the bridge.
GObjectPtr<WebKitUserContentManager> bridge_content() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kBridgeHandler).c_str(), nullptr);
  return content;
}

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// The screen beneath a window, frozen in a pixmap of the X server, freed with
// the last surface over it.
struct FrozenScreen {
  Display* display;
  Pixmap pixmap;
};
const cairo_user_data_key_t kFrozenScreenKey{};

// Makes the screen beneath the (not yet shown) window, as it is now and under a
// veil of black of opacity `veil`, the window's background. The X server copies
// and darkens it itself and paints it wherever the window is exposed, before
// the toolkit or the web view has drawn anything; every paint of the window
// starts from it, so the page's transparent parts show it. `area` is the
// window's place on the screen, in the toolkit's units.
CairoSurfacePtr freeze_screen_beneath(GtkWidget* window, GdkRectangle area, double veil) {
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return nullptr;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  // The screen is in pixels; on a scaled desktop a unit holds several.
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int x = area.x * scale, y = area.y * scale;
  const int width = area.width * scale, height = area.height * scale;
  if (width <= 0 || height <= 0) return nullptr;
  // The background must have the window's own visual and depth.
  GdkVisual* gdk_visual = gdk_window_get_visual(gdk_window);
  Visual* visual = gdk_x11_visual_get_xvisual(gdk_visual);
  XRenderPictFormat* window_format = XRenderFindVisualFormat(display, visual);
  const int screen = DefaultScreen(display);
  XRenderPictFormat* screen_format =
      XRenderFindVisualFormat(display, DefaultVisual(display, screen));
  if (!window_format || !screen_format) return nullptr;

  gdk_x11_display_error_trap_push(gdk_display);
  const Pixmap pixmap = XCreatePixmap(display, GDK_WINDOW_XID(gdk_window),
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(gdk_visual_get_depth(gdk_visual)));
  // The windows on the screen are the root's inferiors.
  XRenderPictureAttributes whole{};
  whole.subwindow_mode = IncludeInferiors;
  const Picture from = XRenderCreatePicture(display, RootWindow(display, screen), screen_format,
                                            CPSubwindowMode, &whole);
  const Picture to = XRenderCreatePicture(display, pixmap, window_format, 0, nullptr);
  XRenderComposite(display, PictOpSrc, from, None, to, x, y, 0, 0, 0, 0,
                   static_cast<unsigned>(width), static_cast<unsigned>(height));
  const XRenderColor black{0, 0, 0, static_cast<unsigned short>(veil * 0xFFFF + 0.5)};
  XRenderFillRectangle(display, PictOpOver, to, &black, 0, 0, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
  XRenderFreePicture(display, from);
  XRenderFreePicture(display, to);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    XFreePixmap(display, pixmap);
    return nullptr;
  }

  // The toolkit clears every paint with the same picture.
  CairoSurfacePtr surface(cairo_xlib_surface_create(display, pixmap, visual, width, height));
  cairo_surface_set_user_data(surface.get(), &kFrozenScreenKey, new FrozenScreen{display, pixmap},
                              [](void* data) {
                                auto* frozen = static_cast<FrozenScreen*>(data);
                                XFreePixmap(frozen->display, frozen->pixmap);
                                delete frozen;
                              });
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface.get());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(pattern);
  return surface;
}

// Lays the frozen screen beneath whatever the window's widgets drew: the web
// view, drawn on the CPU, replaces the pixels it paints, clear ones included.
gboolean paint_backdrop_beneath(GtkWidget*, cairo_t* cr, gpointer surface) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(surface), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Rows [band.top, band.top + band.rows) of the frozen screen as opaque RGBA:
// from `pixels` (the same screen in memory, not yet veiled) when they are
// there, else read back from the X server. Empty when they cannot be read.
std::vector<uint8_t> backdrop_rows(cairo_surface_t* surface, const qv::RgbaImage* pixels,
                                   double veil, RowBand band) {
  const int width = cairo_xlib_surface_get_width(surface);
  const int height = cairo_xlib_surface_get_height(surface);
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> rows(row * static_cast<size_t>(band.rows));
  if (pixels && pixels->width == static_cast<uint32_t>(width) &&
      pixels->height == static_cast<uint32_t>(height) &&
      pixels->pixels.size() == row * static_cast<size_t>(height)) {
    std::copy_n(pixels->pixels.begin() + static_cast<ptrdiff_t>(row * band.top), rows.size(),
                rows.begin());
    lay_veil(rows, veil);
    return rows;
  }
  Display* display = cairo_xlib_surface_get_display(surface);
  XImage* image = XGetImage(display, cairo_xlib_surface_get_drawable(surface), 0, band.top,
                            static_cast<unsigned>(width), static_cast<unsigned>(band.rows),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    XDestroyImage(image);
    return {};
  }
  for (int y = 0; y < band.rows; ++y)
    std::copy_n(reinterpret_cast<const uint8_t*>(image->data) +
                    static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(y),
                row, rows.begin() + static_cast<ptrdiff_t>(row * static_cast<size_t>(y)));
  XDestroyImage(image);
  bgrx_to_rgba(rows);
  return rows;
}

// The part of a window's page that reaches the screen: the rows the page holds
// its window's picture in. Elsewhere the window keeps showing the picture it
// paints itself, whatever the page drew there; the page's own pixels there may
// still hold traces of what it drew before.
struct ShownRows {
  cairo_region_t* rows = cairo_region_create();  // in the window's units
  bool all = false;
  // What changed and waits to be painted, and whether an invalidation is ours.
  cairo_region_t* changed = cairo_region_create();
  bool passing = false;
  ~ShownRows() {
    cairo_region_destroy(rows);
    cairo_region_destroy(changed);
  }
};
constexpr const char* kShownRowsKey = "qv-shown-rows";

// Paints the changes of a window's `rows`: at once, not at the toolkit's next
// frame (a mark follows the pointer a frame sooner), and far-apart changes
// each on its own, never the whole box around them.
gboolean paint_changes(gpointer data) {
  auto* window = static_cast<GdkWindow*>(data);
  auto* rows = static_cast<ShownRows*>(g_object_get_data(G_OBJECT(window), kShownRowsKey));
  if (!rows || gdk_window_is_destroyed(window)) return G_SOURCE_REMOVE;
  cairo_region_t* changed = std::exchange(rows->changed, cairo_region_create());
  cairo_rectangle_int_t box;
  cairo_region_get_extents(changed, &box);
  int64_t area = 0;
  const int count = cairo_region_num_rectangles(changed);
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(changed, i, &r);
    area += int64_t{r.width} * r.height;
  }
  const bool apart = int64_t{box.width} * box.height > 2 * area;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (int i = 0; i < (apart ? count : 1); ++i) {
    cairo_rectangle_int_t r = box;
    if (apart) cairo_region_get_rectangle(changed, i, &r);
    rows->passing = true;
    gdk_window_invalidate_rect(window, &r, TRUE);
    rows->passing = false;
    gdk_window_process_updates(window, TRUE);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_region_destroy(changed);
  return G_SOURCE_REMOVE;
}

// Makes the window paint its page's changes as paint_changes says, and only in
// the rows shown; returns those rows, owned by the window.
ShownRows* paint_changes_at_once(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  auto* shown = new ShownRows;
  g_object_set_data_full(G_OBJECT(gdk_window), kShownRowsKey, shown,
                         [](gpointer rows) { delete static_cast<ShownRows*>(rows); });
  gdk_window_set_invalidate_handler(gdk_window, +[](GdkWindow* invalid, cairo_region_t* region) {
    auto* rows = static_cast<ShownRows*>(g_object_get_data(G_OBJECT(invalid), kShownRowsKey));
    if (rows->passing) return;
    if (!rows->all) cairo_region_intersect(region, rows->rows);
    if (cairo_region_is_empty(region)) return;
    const bool idle = cairo_region_is_empty(rows->changed);
    cairo_region_union(rows->changed, region);
    cairo_region_subtract(region, region);
    if (idle)
      g_idle_add_full(GDK_PRIORITY_REDRAW, paint_changes, g_object_ref(invalid), g_object_unref);
  });
  return shown;
}

// The toolkit holds a pointer move back until its next frame, to fold the
// moves of one frame into one; an empty event queued behind it lets it through
// at once. Set for as long as a window that paints changes at once lives.
GdkFilterReturn pass_moves_at_once(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != MotionNotify && event->type != GenericEvent) return GDK_FILTER_CONTINUE;
  // Queued once the event itself is.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer) -> gboolean {
        GdkEvent* nothing = gdk_event_new(GDK_NOTHING);
        gdk_display_put_event(gdk_display_get_default(), nothing);
        gdk_event_free(nothing);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return GDK_FILTER_CONTINUE;
}

void bypass_window_manager(GtkWidget* window) {
  gtk_widget_realize(window);
  gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
}

// A transparent window: the screen's visual with alpha, where there is one.
void make_transparent(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

// GDK maps a window that bypasses the window manager with no background, so
// that the server paints nothing at the map: have it paint the backdrop now,
// whatever the toolkit and the web view are busy with.
void paint_backdrop_now(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  XClearArea(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), 0, 0, 0, 0, False);
  gdk_display_flush(gdk_window_get_display(gdk_window));
}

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
void focus_on_click(GtkWidget* view) {
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* view, GdkEventButton* event, gpointer) -> gboolean {
                     GtkWidget* window = gtk_widget_get_toplevel(view);
                     if (GdkWindow* gdk_window = gtk_widget_get_window(window))
                       gdk_window_raise(gdk_window);
                     take_focus(window, event->time);
                     return FALSE;  // the page gets the click as well
                   }),
                   nullptr);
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

}  // namespace

// One window with its web view.
struct Application::WindowEntry {
  Application* app = nullptr;
  std::string label;
  uint64_t view_id = 0;
  std::string initial_url;        // what the native side loaded
  std::string committed_uri;      // the document the view shows now
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;  // owned by the window
  GObjectPtr<WebKitUserContentManager> content;
  gulong message_handler = 0;
  gulong picture_handler = 0;  // the page's asks for its window's picture
  std::function<bool()> keep_open;
  std::function<void()> on_destroyed;
  bool bypass_window_manager = false;
  // The frozen screen the window paints beneath its view; the same screen in
  // memory, not yet veiled, when whoever built the window held it; the bands
  // of it the page is sent next.
  CairoSurfacePtr backdrop;
  std::shared_ptr<const qv::RgbaImage> backdrop_pixels;
  double backdrop_veil = 0;
  std::optional<PictureBands> backdrop_bands;
  int pointer_row = 0;              // in pixels from the window's top
  ShownRows* shown_rows = nullptr;  // owned by the window
  gulong focus_on_map = 0;  // a focus asked for before the window was viewable

  ~WindowEntry() {
    if (content && message_handler) g_signal_handler_disconnect(content.get(), message_handler);
    if (content && picture_handler) g_signal_handler_disconnect(content.get(), picture_handler);
    if (backdrop) gdk_window_remove_filter(nullptr, pass_moves_at_once, nullptr);
  }

  // The page's next band of the frozen screen, as {width, height, top, rows,
  // pixels} with the band's RGBA rows in base64; null once every band went or
  // when the rows cannot be read.
  JSCValue* next_picture_band(JSCContext* context) {
    if (!backdrop) return nullptr;
    const int width = cairo_xlib_surface_get_width(backdrop.get());
    const int height = cairo_xlib_surface_get_height(backdrop.get());
    if (!backdrop_bands) backdrop_bands.emplace(height, band_rows(width, kPictureBandBytes));
    const std::optional<RowBand> band = backdrop_bands->next(pointer_row);
    if (!band) {
      shown_rows->all = true;
      return nullptr;
    }
    const std::vector<uint8_t> rows =
        backdrop_rows(backdrop.get(), backdrop_pixels.get(), backdrop_veil, *band);
    if (rows.empty()) {
      // The page goes without; better seen with traces than not at all.
      shown_rows->all = true;
      gtk_widget_queue_draw(window);
      return nullptr;
    }
    const int scale = gdk_window_get_scale_factor(gtk_widget_get_window(window));
    const cairo_rectangle_int_t shown{0, band->top / scale, width / scale + 1,
                                      (band->top + band->rows + scale - 1) / scale - band->top / scale};
    cairo_region_union_rectangle(shown_rows->rows, &shown);
    const std::string text = base64_encode(rows);
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    auto number = [&](const char* name, int value) {
      GObjectPtr<JSCValue> v(jsc_value_new_number(context, value));
      jsc_value_object_set_property(object, name, v.get());
    };
    number("width", width);
    number("height", height);
    number("top", band->top);
    number("rows", band->rows);
    GObjectPtr<JSCValue> pixels(jsc_value_new_string(context, text.c_str()));
    jsc_value_object_set_property(object, "pixels", pixels.get());
    return object;
  }
};

// Answers one page call through WebKit's reply object.
class WebViewReply final : public CallReply {
 public:
  WebViewReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}
  ~WebViewReply() override { webkit_script_message_reply_unref(reply_); }

  void send(std::string envelope_json) override {
    GBytes* bytes = g_bytes_new(envelope_json.data(), envelope_json.size());
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_.get(), bytes));
    g_bytes_unref(bytes);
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

// The main thread's side of the delivery queue.
class Application::Sink final : public DeliverySink {
 public:
  explicit Sink(Application& app) : app_(app) {}
  bool page_alive(uint64_t view_id, uint64_t generation) override {
    return app_.bridge_->pages().alive(PageRef{view_id, generation});
  }
  void push(uint64_t view_id, std::string_view script) override {
    for (auto& [label, entry] : app_.windows_) {
      if (entry->view_id != view_id) continue;
      webkit_web_view_evaluate_javascript(entry->view, script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
  }

 private:
  Application& app_;
};

bool AppRemote::emit(std::string_view event, std::string payload_json) {
  // The bridge's queue and page list are thread-safe; no hop to the main thread.
  if (!bridge_ || !is_json_value(payload_json)) return false;
  emit_to_pages(*bridge_, event, payload_json);
  return true;
}

void AppRemote::with_app(std::function<void(Application&)> fn) {
  // The application clears app_ on the main thread before it goes away.
  run_on_main([self = shared_from_this(), fn = std::move(fn)] {
    if (Application* app = self->app_.load()) fn(*app);
  });
}

void AppRemote::exit(int code) {
  with_app([code](Application& app) { app.exit(code); });
}

Application::Application() : remote_(std::make_shared<AppRemote>()) {
  Bridge::Hooks hooks;
  hooks.dispatch = [this](std::string_view name, std::string_view args, CallContext ctx,
                          Responder respond) {
    if (command_handler_) {
      command_handler_(name, args, std::move(ctx), std::move(respond));
    } else {
      respond(std::unexpected(fmt::format("Command {} not found", name)));
    }
  };
  hooks.allowed = [this](std::string_view command, std::string_view label) {
    return config_.allowed && config_.allowed(command, label);
  };
  hooks.view_of_label = [this](std::string_view label) -> std::optional<uint64_t> {
    if (WindowEntry* entry = find(label)) return entry->view_id;
    return std::nullopt;
  };
  // Handing hundreds of megabytes back to the system takes a while, so a large
  // answer's text goes on a worker, not on the main loop. The allocator keeps a
  // freed text of tens of megabytes for later (each worker's arena one), so
  // the memory is handed back explicitly.
  hooks.release = [](std::shared_ptr<const std::string> text) {
    try {
      default_task_pool().spawn([text = std::move(text)]() mutable {
        text.reset();
        ::malloc_trim(0);
      });
    } catch (...) {
      // No worker: it goes here.
    }
  };
  std::weak_ptr<AppRemote> weak_remote = remote_;
  hooks.wake = [weak_remote] {
    post_to_main([weak_remote] {
      auto remote = weak_remote.lock();
      if (!remote) return;
      if (Application* app = remote->app_.load()) app->flush();
    });
  };
  bridge_ = std::make_unique<Bridge>(std::move(hooks));
  remote_->bridge_ = bridge_->shared();
  remote_->app_.store(this);

  // The dialog service.
  bridge_->add_framework_command(
      "plugin:dialog|open", [this](const Caller& caller, const JsonValue& args, Responder respond) {
        show_open_dialog(gtk_window(caller.window_label), open_dialog_options(args),
                         std::move(respond));
      });
}

Application::~Application() {
  remote_->app_.store(nullptr);
  if (scale_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), scale_handler_);
  tray_.reset();
  if (warm_window_) gtk_widget_destroy(warm_window_);
  warm_view_ = nullptr;  // went with its window; no spare view is made now
  while (!windows_.empty()) {
    GtkWidget* window = windows_.begin()->second->window;
    gtk_widget_destroy(window);  // the destroy handler erases the entry
  }
  if (spare_source_) g_source_remove(spare_source_);
}

void Application::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}
void Application::set_setup(Setup setup) {
  setup_ = std::move(setup);
}
void Application::set_automation(bool allowed) {
  automation_ = allowed;
}
void Application::set_second_start_handler(std::function<void()> handler) {
  second_start_ = std::move(handler);
}

int Application::run(AppConfig config, int argc, char** argv) {
  config_ = std::move(config);
  deep_links_.set_schemes(config_.deep_link_schemes);
  gtk_app_.reset(
      gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(gtk_app_.get(), "shutdown", G_CALLBACK(on_shutdown), this);
  if (auto display = open_display(); !display) {
    log_line(display.error());
    return 101;
  }
  GApplication* app = G_APPLICATION(gtk_app_.get());
  // A second start would wait on a first instance that does not answer.
  const std::string not_answering = fmt::format(
      "[{0}] another {0} is running but not answering; this start gives up", config_.product_name);
  const FirstInstance first = probe_first_instance(config_.identifier, kSecondStartPatience);
  if (first == FirstInstance::kNotAnswering) {
    log_line(not_answering);
    return 1;
  }
  // One that answered may still stop before it takes the arguments. Should it
  // have ended meanwhile, this start becomes the first and dismisses the deadline.
  std::optional<HandOverDeadline> hand_over;
  gulong started_handler = 0;
  if (first == FirstInstance::kAnswering) {
    hand_over.emplace(kSecondStartPatience, not_answering);
    started_handler = g_signal_connect_swapped(
        app, "startup", G_CALLBACK(+[](HandOverDeadline* d) { d->dismiss(); }), &*hand_over);
  }
  const int status = g_application_run(app, argc, argv);
  if (started_handler) g_signal_handler_disconnect(app, started_handler);
  hand_over.reset();
  // The application has ended: what other threads still ask of it is dropped.
  remote_->app_.store(nullptr);
  // A second start ends here with the first process's answer.
  if (!started_) return status;
  // Give up the name now, so that a program started right after us (a
  // restart) becomes the first instance instead of handing over to us.
  if (bus_) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", config_.identifier.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  return exit_code_;
}

std::expected<void, std::string> open_display() {
  // Global keys and screen capture need X11; Wayland sessions get XWayland.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
    log_line("[Quorvane] Wayland sessions are not served; running through XWayland");
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string(
        "[Quorvane] cannot open an X11 display: start Quorvane in an X11 session (DISPLAY)"));
  return {};
}

void Application::on_startup(GApplication*, gpointer self) {
  static_cast<Application*>(self)->startup();
}

void Application::on_shutdown(GApplication*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  app->tray_.reset();
  while (!app->windows_.empty()) gtk_widget_destroy(app->windows_.begin()->second->window);
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer self) {
  auto* app = static_cast<Application*>(self);
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(cmd, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
  const bool remote = g_application_command_line_get_is_remote(cmd);
  app->deep_links_.deliver(app->deep_links_.urls_in_args(args));
  if (remote && app->second_start_) app->second_start_();
  return 0;
}

void Application::fatal(std::string_view message) {
  log_line(message);
  exit(101);
}

void Application::startup() {
  started_ = true;
  bus_ = ref_object(g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get())));
  // Windows built without an icon of their own show the default one.
  const RgbaImage& icon = config_.default_icon;
  if (icon.width > 0 && icon.pixels.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
  }
  follow_desktop_scale();
  build_web_context();
  make_warm_view();
  // The program lives in the tray: no window needs to be open for it to run.
  g_application_hold(G_APPLICATION(gtk_app_.get()));
  for (const WindowOptions& options : config_.windows) {
    if (auto created = create_window(options); !created) {
      fatal(fmt::format("[Quorvane] cannot create the window {}: {}", options.label,
                        created.error()));
      return;
    }
  }
  if (setup_) {
    if (auto done = setup_(*this); !done) {
      fatal(fmt::format("[Quorvane] set-up failed: {}", done.error()));
      return;
    }
  }
  keep_warm_view();
}

void Application::follow_desktop_scale() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  auto update = +[](GdkScreen* screen, gpointer data) {
    // GTK gives every monitor of an X11 screen the screen's one scale.
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_screen_get_display(screen), 0);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    static_cast<AppRemote*>(data)->desktop_scale_.store(scale > 0 ? scale : 1);
  };
  update(screen, remote_.get());
  // A change of scale is announced as a change of monitors.
  scale_handler_ = g_signal_connect(screen, "monitors-changed", G_CALLBACK(update), remote_.get());
}

void Application::make_warm_view() {
  // A driven session counts the program's views; it gets none of its own.
  if (automation_ || warm_view_) return;
  // An offscreen window is never mapped on the screen, and a page in it has no
  // bridge: whatever it runs calls nothing.
  warm_window_ = gtk_offscreen_window_new();
  // The throwaway window below warms an overlay's paths.
  GObjectPtr<WebKitSettings> settings = view_settings();
  warm_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "settings", settings.get(), nullptr));
  count_view(warm_view_);
  gtk_container_add(GTK_CONTAINER(warm_window_), GTK_WIDGET(warm_view_));
  gtk_widget_show_all(warm_window_);
}

void Application::keep_warm_view() {
  if (!warm_view_) return;
  // Each warm page in turn, then the empty document of the app's origin.
  g_signal_connect(warm_view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<Application*>(self)->warm_next();
                   }),
                   this);
  warm_next();
}

void Application::warm_window_paths() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_widget_set_size_request(window, area.width, area.height);
  gtk_window_set_decorated(w, FALSE);
  make_transparent(window);
  bypass_window_manager(window);
  // Mapped wholly outside the screen, it shows nowhere, yet the X server, the
  // toolkit and the web process do all the work of a first overlay.
  gtk_window_move(w, -2 * area.width - 1000, -2 * area.height - 1000);
  // Any veil but none: a clear one is no work at all.
  CairoSurfacePtr backdrop = freeze_screen_beneath(window, area, 0.5);
  if (backdrop)
    g_signal_connect_data(window, "draw", G_CALLBACK(paint_backdrop_beneath), backdrop.release(),
                          +[](gpointer surface, GClosure*) {
                            cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
                          },
                          G_CONNECT_AFTER);
  GtkWidget* view = GTK_WIDGET(new_view(nullptr));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  // Without the bridge the page stops at its first call.
  const std::string url = page_url("overlay.html?backdrop");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show(window);
  paint_backdrop_now(window);
  // Below every other window, so that an overlay opened meanwhile stays on top.
  gdk_window_lower(gtk_widget_get_window(window));
  g_timeout_add_seconds(
      2,
      +[](gpointer window) -> gboolean {
        gtk_widget_destroy(static_cast<GtkWidget*>(window));
        return G_SOURCE_REMOVE;
      },
      window);
}

void Application::warm_next() {
  if (warm_pages_loaded_ < config_.warm_pages.size()) {
    const std::string url = page_url(config_.warm_pages[warm_pages_loaded_++]);
    webkit_web_view_load_uri(warm_view_, url.c_str());
  } else if (warm_pages_loaded_++ == config_.warm_pages.size()) {
    const std::string origin = page_url("");
    webkit_web_view_load_html(warm_view_, "<!doctype html><title></title>", origin.c_str());
    // The first overlay-like window would pay once for the first full-screen
    // frame of a transparent window over a frozen screen: a throwaway one
    // pays instead, once the start is over.
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer self) -> gboolean {
          auto* app = static_cast<Application*>(self);
          app->warm_window_paths();
          app->make_spare_view();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void Application::make_spare_view() {
  if (!warm_view_ || spare_view_) return;
  // A page made in the shared web process restyles and repaints every other
  // page there (the main page, drawn on the CPU, for some 10 ms); made at a
  // press, it held up the overlay's own page by as much. So the overlay's
  // view is made ahead, its page waiting empty, and the press only loads it.
  spare_content_ = bridge_content();
  spare_view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(new_view(spare_content_.get()))));
}

WebKitWebView* Application::new_view(WebKitUserContentManager* content) {
  GObjectPtr<WebKitSettings> settings = view_settings();
  WebKitWebView* view = nullptr;
  if (warm_view_) {
    // Every window runs in the web process of the warm view: one process for
    // all, already running when a window opens. A related view shares its
    // web process (and so its web context).
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", warm_view_,
                                        "user-content-manager", content, "settings", settings.get(),
                                        nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                        "user-content-manager", content, "settings", settings.get(),
                                        "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                        nullptr));
  }
  count_view(view);
  return view;
}

void Application::count_view(WebKitWebView* view) {
  if (!tracing()) return;
  trace(fmt::format("views {}", ++views_));
  // An object's data goes when it is finalized, not when it is disposed (as a
  // destroyed window's view is, whoever still holds it).
  g_object_set_data_full(
      G_OBJECT(view), "qv-counted", this, +[](gpointer self) {
        trace(fmt::format("views {}", --static_cast<Application*>(self)->views_));
      });
}

void Application::build_web_context() {
  // Past about 100 MB the web process lets go of what it can rebuild (caches,
  // collected script memory) at its next check, every 30 s: an overlay leaves
  // ~90 MB behind that it would otherwise keep for good. No page is ever
  // killed for its size (no kill threshold), and a check only every 30 s
  // leaves the caches to presses that follow one another.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  web_context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // A secure context gives the pages crypto.randomUUID and the clipboard;
  // CORS lets module scripts load from the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit reads the language from the C library's locale, which is "C" when
  // the user's locale is not installed; the pages ask navigator.language.
  if (const auto tag = language_tag_from_environment()) {
    const char* const languages[] = {tag->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(web_context_.get(), languages);
  }
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
}

void Application::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<Application*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse response;
  if (app->config_.resolve_asset) {
    response = app->config_.resolve_asset(path ? path : "");
  } else {
    response.status = 500;
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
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

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quorvane");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* Application::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  // The session drives "main" first; further windows it asks for are new ones.
  if (app->automation_windows_++ == 0) {
    if (WindowEntry* main = app->find("main")) return main->view;
  }
  WindowOptions options;
  options.label = fmt::format("webdriver-{}", app->automation_windows_);
  options.page = "index.html";
  options.title = "Quorvane";
  if (!app->create_window(options)) return nullptr;
  return app->find(options.label)->view;
}

Application::WindowEntry* Application::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Application::has_window(std::string_view label) const {
  return find(label) != nullptr;
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, entry] : windows_) out.push_back(label);
  return out;
}

GtkWindow* Application::gtk_window(std::string_view label) const {
  WindowEntry* entry = find(label);
  return entry ? GTK_WINDOW(entry->window) : nullptr;
}

WebKitWebView* Application::web_view(std::string_view label) const {
  WindowEntry* entry = find(label);
  return entry ? entry->view : nullptr;
}

std::expected<void, std::string> Application::create_window(const WindowOptions& options) {
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (find(options.label))
    return std::unexpected(fmt::format("a window labelled {} already exists", options.label));
  if (!gtk_app_ || !web_context_)
    return std::unexpected(std::string("the application is not running"));

  auto entry = std::make_unique<WindowEntry>();
  WindowEntry* e = entry.get();
  e->app = this;
  e->label = options.label;
  e->view_id = next_view_id_++;
  e->initial_url = page_url(options.page);

  GtkWidget* window = gtk_application_window_new(gtk_app_.get());
  e->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, options.width, options.height);
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, options.skip_taskbar);
  gtk_window_set_focus_on_map(w, options.focus);
  if (!options.resizable) gtk_widget_set_size_request(window, options.width, options.height);
  if (options.x && options.y) gtk_window_move(w, *options.x, *options.y);
  if (options.transparent) make_transparent(window);
  if (options.frozen_screen_veil) {
    e->backdrop = freeze_screen_beneath(
        window,
        GdkRectangle{options.x.value_or(0), options.y.value_or(0), options.width, options.height},
        *options.frozen_screen_veil);
    // Without it the page would lie over nothing: black where it is clear.
    if (!e->backdrop) {
      gtk_widget_destroy(window);
      return std::unexpected(std::string("cannot copy the screen beneath the window"));
    }
    e->backdrop_pixels = options.frozen_screen_pixels;
    e->backdrop_veil = *options.frozen_screen_veil;
    e->pointer_row = options.frozen_screen_first_row.value_or(0);
  }

  // A transparent window (the overlay) takes the view made for it beforehand.
  GObjectPtr<WebKitWebView> spare;
  if (options.transparent && spare_view_) {
    spare = std::move(spare_view_);
    e->content = std::move(spare_content_);
  } else {
    e->content = bridge_content();
  }
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandler);
  e->message_handler =
      g_signal_connect(e->content.get(), signal.c_str(),
                       G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         auto* entry = static_cast<WindowEntry*>(data);
                         entry->app->handle_call(*entry, value, reply);
                         return TRUE;
                       }),
                       e);

  e->view = spare ? spare.get() : new_view(e->content.get());
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(e->view, &clear);
  }
  // Files dropped on a window are not the page's business.
  gtk_drag_dest_unset(GTK_WIDGET(e->view));

  g_signal_connect(e->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* entry = static_cast<WindowEntry*>(data);
                     entry->app->decide_policy(*entry, decision, type);
                     return TRUE;
                   }),
                   e);
  g_signal_connect(e->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* entry = static_cast<WindowEntry*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && tracing())
                       trace(fmt::format("page {} loaded", entry->label));
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (tracing()) trace(fmt::format("page {} committed", entry->label));
                     const char* uri = webkit_web_view_get_uri(view);
                     entry->committed_uri = uri ? uri : "";
                     entry->app->bridge_->pages().page_loaded(entry->view_id);
                   }),
                   e);
  // No page shows a script dialog: alert returns at once, confirm answers
  // false, prompt null, and leaving a page is never held up.
  g_signal_connect(
      e->view, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) -> gboolean {
        if (webkit_script_dialog_get_dialog_type(dialog) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(e->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  if (automation_) {
    // The automation session closes its windows through the page's close signal.
    g_signal_connect(e->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* entry = static_cast<WindowEntry*>(data);
                       if (entry->keep_open && entry->keep_open()) return;
                       gtk_widget_destroy(entry->window);
                     }),
                     e);
  }

  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* entry = static_cast<WindowEntry*>(data);
                     return entry->keep_open && entry->keep_open() ? TRUE : FALSE;
                   }),
                   e);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* entry = static_cast<WindowEntry*>(data);
                     entry->app->window_destroyed(entry->label);
                   }),
                   e);

  if (options.bypass_window_manager) {
    e->bypass_window_manager = true;
    bypass_window_manager(window);
    focus_on_click(GTK_WIDGET(e->view));
  }
  if (e->backdrop) {
    g_signal_connect_after(window, "draw", G_CALLBACK(paint_backdrop_beneath), e->backdrop.get());
    e->shown_rows = paint_changes_at_once(window);
    gdk_window_add_filter(nullptr, pass_moves_at_once, nullptr);
    // The page takes the picture to paint it itself, a band at a time.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        e->content.get(), std::string(kPictureHandler).c_str(), nullptr);
    const std::string asked = fmt::format("script-message-with-reply-received::{}", kPictureHandler);
    e->picture_handler = g_signal_connect(
        e->content.get(), asked.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
          auto* entry = static_cast<WindowEntry*>(data);
          JSCContext* context = jsc_value_get_context(value);
          GObjectPtr<JSCValue> band(entry->next_picture_band(context));
          if (!band) band.reset(jsc_value_new_null(context));
          webkit_script_message_reply_return_value(reply, band.get());
          return TRUE;
        }),
        e);
    // The rows the pointer is over go next.
    g_signal_connect(e->view, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget* view, GdkEventMotion* motion, gpointer data) {
                       static_cast<WindowEntry*>(data)->pointer_row =
                           static_cast<int>(motion->y) * gtk_widget_get_scale_factor(view);
                       return FALSE;
                     }),
                     e);
  }
  if (tracing()) trace_window(window, e->label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(e->view));
  spare.reset();  // the window holds it now
  gtk_widget_show(GTK_WIDGET(e->view));
  windows_.emplace(options.label, std::move(entry));
  webkit_web_view_load_uri(e->view, e->initial_url.c_str());
  if (tracing()) trace(fmt::format("window {} created", options.label));
  if (options.visible) {
    if (options.focus) {
      gtk_window_present(w);
    } else {
      gtk_widget_show(window);
    }
  }
  return {};
}

void Application::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<WindowEntry> entry = std::move(it->second);
  windows_.erase(it);
  bridge_->pages().view_gone(entry->view_id);
  if (entry->on_destroyed) entry->on_destroyed();
  // The overlay that took the spare view is gone, most often: the next one
  // is made now, while nobody waits for the web process.
  if (warm_view_ && !spare_view_ && !spare_source_)
    spare_source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer self) -> gboolean {
          auto* app = static_cast<Application*>(self);
          app->spare_source_ = 0;
          app->make_spare_view();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void Application::show_window(std::string_view label) {
  if (tracing()) trace(fmt::format("window {} show", label));
  WindowEntry* e = find(label);
  if (!e) return;
  gtk_widget_show(e->window);
  if (e->backdrop) paint_backdrop_now(e->window);
}

void Application::hide_window(std::string_view label) {
  if (WindowEntry* e = find(label)) gtk_widget_hide(e->window);
}

void Application::focus_window(std::string_view label, uint32_t user_time) {
  if (tracing()) trace(fmt::format("window {} focus", label));
  WindowEntry* e = find(label);
  if (!e) return;
  if (e->bypass_window_manager) {
    // No window manager hands this window the focus; the X server refuses it
    // to a window that is not yet viewable.
    gtk_widget_show(e->window);
    if (gtk_widget_get_mapped(e->window)) {
      take_focus(e->window);
    } else if (!e->focus_on_map) {
      e->focus_on_map = g_signal_connect(
          e->window, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer data) {
            auto* entry = static_cast<WindowEntry*>(data);
            g_signal_handler_disconnect(window, entry->focus_on_map);
            entry->focus_on_map = 0;
            take_focus(window);
            return FALSE;
          }),
          e);
    }
    return;
  }
  // A current server time lets the window manager grant the focus to a
  // request that no key press of ours preceded (a tray choice, a second start).
  guint32 time = user_time;
  GdkWindow* gdk_window = gtk_widget_get_window(e->window);
  if (time == 0 && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(GTK_WINDOW(e->window), time);
}

void Application::close_window(std::string_view label) {
  if (WindowEntry* e = find(label)) gtk_widget_destroy(e->window);
}

void Application::reload_window(std::string_view label) {
  if (WindowEntry* e = find(label)) webkit_web_view_reload(e->view);
}

void Application::set_close_request_handler(std::string_view label,
                                            std::function<bool()> keep_open) {
  if (WindowEntry* e = find(label)) e->keep_open = std::move(keep_open);
}

void Application::set_destroy_handler(std::string_view label, std::function<void()> handler) {
  if (WindowEntry* e = find(label)) e->on_destroyed = std::move(handler);
}

std::expected<void, std::string> Application::create_tray(
    std::vector<TrayItem> items, std::function<void(std::string_view)> on_item) {
  auto tray =
      Tray::create(config_.identifier, config_.default_icon, std::move(items), std::move(on_item));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void Application::exit(int code) {
  exit_code_ = code;
  if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_.get()));
}

bool Application::emit(std::string_view event, std::string payload_json) {
  return bridge_->emit(event, std::move(payload_json));
}

void Application::flush() {
  Sink sink(*this);
  bridge_->flush(sink);
}

void Application::handle_call(WindowEntry& entry, JSCValue* value,
                              WebKitScriptMessageReply* reply) {
  auto call_reply = std::make_shared<WebViewReply>(reply, jsc_value_get_context(value));
  Caller caller;
  caller.window_label = entry.label;
  caller.page = bridge_->pages().current(entry.view_id).value_or(PageRef{entry.view_id, 0});
  caller.app_origin = is_app_origin(entry.committed_uri);
  if (!jsc_value_is_string(value)) {
    bridge_->handle_call(caller, "", call_reply);
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  bridge_->handle_call(caller, text.get(), call_reply);
}

void Application::decide_policy(WindowEntry& entry, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type) {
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
  r.initial_url = entry.initial_url;
  switch (decide_navigation(r)) {
    case NavigationVerdict::allow:
      webkit_policy_decision_use(decision);
      return;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      return;
    case NavigationVerdict::open_outside:
      webkit_policy_decision_ignore(decision);
      if (config_.allowed && config_.allowed(config_.open_outside_command, entry.label)) {
        if (auto opened = open_in_browser(r.uri); !opened)
          log("[Quorvane] cannot open the link: {}", opened.error());
      }
      return;
  }
}

}  // namespace qv::fw
