#include "framework/frozen_screen.h"

#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/trace.h"
#include "base/unique_fd.h"
#include "framework/page_extension/shared_picture.h"

namespace qv::fw {

namespace {

// The message a page sends for the next band of the frozen screen its window
// paints, and about how much of it a band holds: small enough never to hold up
// a move for long.
constexpr std::string_view kPictureHandler = "qvpicture";
constexpr size_t kPictureBandBytes = size_t{256} << 10;

// The screen beneath a window, frozen in a pixmap of the X server, freed with
// the last surface over it.
struct FrozenScreen {
  Display* display;
  Pixmap pixmap;
  FrozenScreen(Display* d, Pixmap p) : display(d), pixmap(p) {}
  FrozenScreen(const FrozenScreen&) = delete;
  FrozenScreen& operator=(const FrozenScreen&) = delete;
  ~FrozenScreen() { XFreePixmap(display, pixmap); }
};

// One XRender picture, freed with its holder.
class RenderPicture {
 public:
  RenderPicture(Display* display, Picture picture) : display_(display), picture_(picture) {}
  RenderPicture(const RenderPicture&) = delete;
  RenderPicture& operator=(const RenderPicture&) = delete;
  ~RenderPicture() {
    if (picture_) XRenderFreePicture(display_, picture_);
  }
  Picture get() const { return picture_; }

 private:
  Display* display_;
  Picture picture_;
};
const cairo_user_data_key_t kFrozenScreenKey{};

}  // namespace

// The frozen screen as RGBA rows in a memory file the page's process maps too:
// the window writes each band there before it hands the band out, and the page
// reads it in place.
class SharedPicture {
 public:
  // None when the memory cannot be had.
  static std::unique_ptr<SharedPicture> create(int width, int height) {
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    UniqueFd file(memfd_create(std::string(kSharedPicture).c_str(), MFD_CLOEXEC));
    if (!file || size == 0 || ftruncate(file.get(), static_cast<off_t>(size)) != 0) return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (data == MAP_FAILED) return nullptr;
    return std::unique_ptr<SharedPicture>(
        new SharedPicture(std::move(file), static_cast<uint8_t*>(data), size, width));
  }
  ~SharedPicture() { munmap(data_, size_); }
  SharedPicture(const SharedPicture&) = delete;
  SharedPicture& operator=(const SharedPicture&) = delete;

  std::span<uint8_t> rows(RowBand band) const {
    const size_t row = static_cast<size_t>(width_) * 4;
    return {data_ + row * static_cast<size_t>(band.top), row * static_cast<size_t>(band.rows)};
  }

  // Sends the file to `view`'s page; the file is then the page's to keep.
  void send(WebKitWebView* view, int height) {
    GObjectPtr<GUnixFDList> files(g_unix_fd_list_new());
    if (g_unix_fd_list_append(files.get(), file_.get(), nullptr) < 0) return;
    file_.reset();
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        std::string(kSharedPicture).c_str(),
        g_variant_new("(uu)", static_cast<guint32>(width_), static_cast<guint32>(height)),
        files.get());
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  }

 private:
  SharedPicture(UniqueFd file, uint8_t* data, size_t size, int width)
      : file_(std::move(file)), data_(data), size_(size), width_(width) {}
  UniqueFd file_;
  uint8_t* data_;
  size_t size_;
  int width_;
};

namespace {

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

// Rows [band.top, band.top + band.rows) of the frozen screen as opaque RGBA,
// written to `out`: from `pixels` (the same screen in memory, not yet veiled)
// when they are there, else read back from the X server. False when they cannot
// be read.
bool backdrop_rows(cairo_surface_t* surface, const qv::RgbaImage* pixels, double veil, RowBand band,
                   std::span<uint8_t> out) {
  const int width = cairo_xlib_surface_get_width(surface);
  const int height = cairo_xlib_surface_get_height(surface);
  const size_t row = static_cast<size_t>(width) * 4;
  if (out.size() != row * static_cast<size_t>(band.rows)) return false;
  if (pixels && pixels->width == static_cast<uint32_t>(width) &&
      pixels->height == static_cast<uint32_t>(height) &&
      pixels->pixels.size() == row * static_cast<size_t>(height)) {
    std::copy_n(pixels->pixels.begin() + static_cast<ptrdiff_t>(row * band.top), out.size(),
                out.begin());
    lay_veil(out, veil);
    return true;
  }
  Display* display = cairo_xlib_surface_get_display(surface);
  XImage* image =
      XGetImage(display, cairo_xlib_surface_get_drawable(surface), 0, band.top,
                static_cast<unsigned>(width), static_cast<unsigned>(band.rows), AllPlanes, ZPixmap);
  if (!image) return false;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    XDestroyImage(image);
    return false;
  }
  for (int y = 0; y < band.rows; ++y)
    std::copy_n(reinterpret_cast<const uint8_t*>(image->data) +
                    static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(y),
                row, out.begin() + static_cast<ptrdiff_t>(row * static_cast<size_t>(y)));
  XDestroyImage(image);
  bgrx_to_rgba(out);
  return true;
}

}  // namespace

// The part of a window's page that reaches the screen: the rows the page holds
// its window's picture in. Elsewhere the window keeps showing the picture it
// paints itself, whatever the page drew there: the web view lays a page's
// updates over what it last held, and a view the last window gave back still
// holds that window's last frame until the page paints over it.
struct ShownRows {
  cairo_region_t* rows = cairo_region_create();  // in the window's units
  bool all = false;
  // Rows the page says it painted the picture in. They are shown from the
  // view's next update of them on: one before may not hold them yet (the
  // page's word comes first), and the view shows its last frame meanwhile.
  cairo_region_t* painted = cairo_region_create();
  // What changed and waits to be painted, and whether an invalidation is ours.
  cairo_region_t* changed = cairo_region_create();
  bool passing = false;
  ~ShownRows() {
    cairo_region_destroy(rows);
    cairo_region_destroy(painted);
    cairo_region_destroy(changed);
  }
};

namespace {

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
  gdk_window_set_invalidate_handler(
      gdk_window, +[](GdkWindow* invalid, cairo_region_t* region) {
        auto* rows = static_cast<ShownRows*>(g_object_get_data(G_OBJECT(invalid), kShownRowsKey));
        if (rows->passing) return;
        if (!rows->all && !cairo_region_is_empty(rows->painted)) {
          cairo_region_t* updated = cairo_region_copy(region);
          cairo_region_intersect(updated, rows->painted);
          cairo_region_union(rows->rows, updated);
          cairo_region_subtract(rows->painted, updated);
          cairo_region_destroy(updated);
        }
        if (!rows->all) cairo_region_intersect(region, rows->rows);
        if (cairo_region_is_empty(region)) return;
        const bool idle = cairo_region_is_empty(rows->changed);
        cairo_region_union(rows->changed, region);
        cairo_region_subtract(region, region);
        if (idle)
          g_idle_add_full(GDK_PRIORITY_REDRAW, paint_changes, g_object_ref(invalid),
                          g_object_unref);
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

}  // namespace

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
  auto frozen = std::make_unique<FrozenScreen>(
      display, XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), static_cast<unsigned>(width),
                             static_cast<unsigned>(height),
                             static_cast<unsigned>(gdk_visual_get_depth(gdk_visual))));
  {
    // The windows on the screen are the root's inferiors.
    XRenderPictureAttributes whole{};
    whole.subwindow_mode = IncludeInferiors;
    const RenderPicture from(display, XRenderCreatePicture(display, RootWindow(display, screen),
                                                           screen_format, CPSubwindowMode, &whole));
    const RenderPicture to(
        display, XRenderCreatePicture(display, frozen->pixmap, window_format, 0, nullptr));
    XRenderComposite(display, PictOpSrc, from.get(), None, to.get(), x, y, 0, 0, 0, 0,
                     static_cast<unsigned>(width), static_cast<unsigned>(height));
    const XRenderColor black{0, 0, 0, static_cast<unsigned short>(veil * 0xFFFF + 0.5)};
    XRenderFillRectangle(display, PictOpOver, to.get(), &black, 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height));
  }
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return nullptr;

  // The toolkit clears every paint with the same picture.
  CairoSurfacePtr surface(
      cairo_xlib_surface_create(display, frozen->pixmap, visual, width, height));
  cairo_surface_set_user_data(surface.get(), &kFrozenScreenKey, frozen.release(),
                              [](void* data) { delete static_cast<FrozenScreen*>(data); });
  cairo_surface_set_device_scale(surface.get(), scale, scale);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface.get());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(pattern);
  return surface;
}

void paint_beneath_always(GtkWidget* window, CairoSurfacePtr surface) {
  g_signal_connect_data(
      window, "draw", G_CALLBACK(paint_backdrop_beneath), surface.release(),
      +[](gpointer surface, GClosure*) {
        cairo_surface_destroy(static_cast<cairo_surface_t*>(surface));
      },
      G_CONNECT_AFTER);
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

std::unique_ptr<Backdrop> Backdrop::freeze(GtkWidget* window, GdkRectangle area, double veil,
                                           std::shared_ptr<const RgbaImage> pixels, int first_row) {
  CairoSurfacePtr surface = freeze_screen_beneath(window, area, veil);
  if (!surface) return nullptr;
  std::unique_ptr<Backdrop> backdrop(new Backdrop(window, std::move(surface)));
  backdrop->pixels_ = std::move(pixels);
  backdrop->veil_ = veil;
  backdrop->pointer_row_ = first_row;
  return backdrop;
}

void Backdrop::attach(WebKitWebView* view, WebKitUserContentManager* content) {
  view_ = ref_object(view);
  content_ = ref_object(content);
  draw_handler_ =
      g_signal_connect_after(window_, "draw", G_CALLBACK(paint_backdrop_beneath), surface_.get());
  shown_rows_ = paint_changes_at_once(window_);
  gdk_window_add_filter(nullptr, pass_moves_at_once, nullptr);
  // The page takes the picture to paint it itself, a band at a time: each
  // answer says which rows of the shared picture now hold it.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kPictureHandler).c_str(), nullptr);
  const std::string asked = fmt::format("script-message-with-reply-received::{}", kPictureHandler);
  picture_handler_ = g_signal_connect(
      content, asked.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        JSCContext* context = jsc_value_get_context(value);
        auto* backdrop = static_cast<Backdrop*>(data);
        // A page that cannot read the shared picture says so with false; one
        // that painted a band says where it begins as it asks for the next.
        const bool can_take = !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
        if (!can_take) backdrop->show_all_rows();
        if (jsc_value_is_number(value)) backdrop->band_painted(jsc_value_to_int32(value));
        GObjectPtr<JSCValue> band(can_take ? backdrop->next_band(context) : nullptr);
        if (!band) band.reset(jsc_value_new_null(context));
        webkit_script_message_reply_return_value(reply, band.get());
        return TRUE;
      }),
      this);
  // The rows the pointer is over go next.
  motion_handler_ =
      g_signal_connect(view, "motion-notify-event",
                       G_CALLBACK(+[](GtkWidget* view, GdkEventMotion* motion, gpointer data) {
                         static_cast<Backdrop*>(data)->pointer_row_ =
                             static_cast<int>(motion->y) * gtk_widget_get_scale_factor(view);
                         return FALSE;
                       }),
                       this);
}

Backdrop::Backdrop(GtkWidget* window, CairoSurfacePtr surface)
    : window_(window), surface_(std::move(surface)) {}

Backdrop::~Backdrop() {
  auto disconnect = [](gpointer object, gulong handler) {
    if (object && handler && g_signal_handler_is_connected(object, handler))
      g_signal_handler_disconnect(object, handler);
  };
  disconnect(window_, draw_handler_);
  disconnect(content_.get(), picture_handler_);
  // The content manager may serve the next window's page.
  if (content_)
    webkit_user_content_manager_unregister_script_message_handler(
        content_.get(), std::string(kPictureHandler).c_str());
  disconnect(view_.get(), motion_handler_);
  if (shown_rows_) gdk_window_remove_filter(nullptr, pass_moves_at_once, nullptr);
}

JSCValue* Backdrop::next_band(JSCContext* context) {
  const int width = cairo_xlib_surface_get_width(surface_.get());
  const int height = cairo_xlib_surface_get_height(surface_.get());
  if (!bands_) {
    bands_.emplace(height, band_rows(width, kPictureBandBytes));
    shared_ = SharedPicture::create(width, height);
    // Sent before the first band's answer, so it is there when the band is.
    if (shared_) shared_->send(view_.get(), height);
  }
  const std::optional<RowBand> band = bands_->next(pointer_row_);
  if (!band) {
    // Every band went: each one's rows show once the page painted them.
    shared_.reset();
    return nullptr;
  }
  if (!shared_) {
    show_all_rows();
    return nullptr;
  }
  if (!backdrop_rows(surface_.get(), pixels_.get(), veil_, *band, shared_->rows(*band))) {
    // The page goes without; better seen with traces than not at all.
    show_all_rows();
    return nullptr;
  }
  if (tracing()) trace(fmt::format("picture band at row {}", band->top));
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  auto number = [&](const char* name, int value) {
    GObjectPtr<JSCValue> v(jsc_value_new_number(context, value));
    jsc_value_object_set_property(object, name, v.get());
  };
  number("width", width);
  number("height", height);
  number("top", band->top);
  number("rows", band->rows);
  return object;
}

void Backdrop::band_painted(int top) {
  const int width = cairo_xlib_surface_get_width(surface_.get());
  const int height = cairo_xlib_surface_get_height(surface_.get());
  if (top < 0 || top >= height) return;
  const int bottom = std::min(height, top + band_rows(width, kPictureBandBytes));
  const int scale = gdk_window_get_scale_factor(gtk_widget_get_window(window_));
  const cairo_rectangle_int_t rows{0, top / scale, width / scale + 1,
                                   (bottom + scale - 1) / scale - top / scale};
  cairo_region_union_rectangle(shown_rows_->painted, &rows);
  if (tracing()) trace(fmt::format("picture band at row {} painted", top));
}

void Backdrop::show_all_rows() {
  shared_.reset();
  if (shown_rows_->all) return;
  trace("picture shown in every row");
  shown_rows_->all = true;
  gtk_widget_queue_draw(window_);
}

}  // namespace qv::fw
