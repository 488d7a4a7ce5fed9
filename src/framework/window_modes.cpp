/*
 * Prepares GTK windows through their screen visual and GDK window.
 */
#include "framework/window_modes.h"

namespace qv::fw {

void bypass_window_manager(GtkWidget* window) {
  // Realizing creates the GdkWindow; an unrealized widget has none to set the flag on.
  gtk_widget_realize(window);
  gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
}

void make_transparent(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

}  // namespace qv::fw
