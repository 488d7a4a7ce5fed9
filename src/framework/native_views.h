#pragma once

// The GTK window and the web view behind a window of the application, for the
// framework's own code and its tests; null when there is no such window. Main
// thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace qv::fw {

class Application;  // application.h; these are defined beside it

struct NativeViews {
  static GtkWindow* gtk_window(const Application& app, std::string_view label);
  static WebKitWebView* web_view(const Application& app, std::string_view label);
};

inline GtkWindow* gtk_window(const Application& app, std::string_view label) {
  return NativeViews::gtk_window(app, label);
}
inline WebKitWebView* web_view(const Application& app, std::string_view label) {
  return NativeViews::web_view(app, label);
}

}  // namespace qv::fw
