#pragma once

// A window as the program asks for one: the same options from the
// configuration's windows, through the commands that build windows, to the
// framework that builds them. A new option is added here and read where the
// window is built (src/framework/window.cpp).

#include <memory>
#include <optional>
#include <string>

#include "base/rgba_image.h"

namespace qv {

struct WindowOptions {
  std::string label;
  std::string page;  // an app page ("index.html") or an absolute http(s) URL
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  // The smallest inner size the user can give the window; 0: no bound.
  int min_width = 0;
  int min_height = 0;
  // The sizes above are the page's own (CSS pixels): under a text scale, by
  // which the web view zooms every page, the window grows as much, within the
  // work area of the screen, so that its page keeps the room it is laid out for.
  bool sized_for_page = false;
  std::optional<int> x;  // outer position; none: the window manager places the window
  std::optional<int> y;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // A right click offers the page's edit menu (copy, paste, spelling and the
  // like, never navigation or opening); off: no menu at all.
  bool context_menu = true;
  // Escape closes the window, whatever its page is doing: the page is asked
  // first and may keep the window, but only by answering at once.
  bool escape_closes = false;
  // Shown at once over every other window, without the window manager: no
  // frame, placement, stacking or focus of its, so nothing waits for it. The
  // framework gives such a window the keyboard focus itself.
  bool bypass_window_manager = false;
  // Paints the screen beneath the window, as it is when the window is built
  // and darkened by a veil of black of this opacity, under the web view from
  // the window's first frame on, and shares it with the page (see docs/framework.md).
  // The window is not built when the screen cannot be copied.
  std::optional<double> frozen_screen_veil;
  // The same screen in memory (device pixels, no veil), when the caller holds
  // it: the page is given it instead of the server's copy, which is slow to read.
  std::shared_ptr<const RgbaImage> frozen_screen_pixels;
  // The row of it, in pixels from the window's top, the page is given first
  // (the pointer's); none: the top one.
  std::optional<int> frozen_screen_first_row;
};

}  // namespace qv
