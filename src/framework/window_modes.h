#pragma once

// How a GTK window is set apart from an ordinary one, for the application's
// windows and the web context's throwaway window alike.

#include <gtk/gtk.h>

namespace qv::fw {

// A transparent window: the screen's visual with alpha, where there is one.
void make_transparent(GtkWidget* window);
// Shown at once over every other window, without the window manager.
void bypass_window_manager(GtkWidget* window);

}  // namespace qv::fw
