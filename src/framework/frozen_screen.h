#pragma once

// The frozen screen a window paints beneath its page: the X server's copy of
// the screen as it was when the window was built, darkened by a veil, painted
// by the server wherever the window is exposed, and shared with the page in
// bands (see docs/framework.md). Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/rgba_image.h"
#include "framework/window_picture.h"
#include "platform/linux/gobject_ptr.h"

namespace qv::fw {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// Makes the screen beneath the (not yet shown) window, as it is now and under a
// veil of black of opacity `veil`, the window's background; `area` is the
// window's place on the screen, in the toolkit's units. None when the screen
// cannot be copied.
CairoSurfacePtr freeze_screen_beneath(GtkWidget* window, GdkRectangle area, double veil);

// Lays the frozen screen beneath whatever the window's widgets drew, at each
// paint of `window`, for as long as the window lives.
void paint_beneath_always(GtkWidget* window, CairoSurfacePtr surface);

// Has the X server paint a window's background now, whatever the toolkit and
// the web view are busy with (GDK maps a window that bypasses the window
// manager with none).
void paint_backdrop_now(GtkWidget* window);

struct ShownRows;
class SharedPicture;

// A window's frozen screen with everything that serves it: the paint beneath
// the page, the page's changes painted at once in the rows it shows, and the
// page's asks for the picture. Undoes all of it when it goes.
class Backdrop {
 public:
  // Freezes the screen beneath `window` (see WindowOptions); none when the
  // screen cannot be copied.
  static std::unique_ptr<Backdrop> freeze(GtkWidget* window, GdkRectangle area, double veil,
                                          std::shared_ptr<const RgbaImage> pixels, int first_row);
  ~Backdrop();
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

  // Starts serving `view`, the window's page, whose calls arrive at `content`.
  void attach(WebKitWebView* view, WebKitUserContentManager* content);

 private:
  Backdrop(GtkWidget* window, CairoSurfacePtr surface);
  // Writes the page's next band to the shared picture and answers where it is,
  // as {width, height, top, rows}; null once every band went or when they
  // cannot be read or shared.
  JSCValue* next_band(JSCContext* context);
  // The page painted the band that begins at row `top` (in pixels): the
  // window shows it there from the view's next update of those rows on.
  void band_painted(int top);
  // Shows the page everywhere: it goes without the picture.
  void show_all_rows();

  GtkWidget* window_;  // held by the Window that holds us
  CairoSurfacePtr surface_;
  std::shared_ptr<const RgbaImage> pixels_;  // the same screen in memory, not yet veiled
  double veil_ = 0;
  std::optional<PictureBands> bands_;
  std::unique_ptr<SharedPicture> shared_;  // until every band went
  int pointer_row_ = 0;                    // in pixels from the window's top
  ShownRows* shown_rows_ = nullptr;        // owned by the window
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  gulong draw_handler_ = 0;
  gulong picture_handler_ = 0;
  gulong motion_handler_ = 0;
};

}  // namespace qv::fw
