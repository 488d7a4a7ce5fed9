#include "platform/linux/x11_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/main_thread.h"

namespace qv {

struct X11GlobalShortcuts::Grab {
  X11GlobalShortcuts* owner = nullptr;
  Accelerator accelerator;
  ShortcutHandler handler;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  std::vector<unsigned int> variants;  // the grabbed modifier sets
  bool held = false;
};

namespace {

constexpr unsigned int kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

KeySym keysym_of(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
    static constexpr std::array<std::pair<char, KeySym>, 11> kPunctuation{{
        {'-', XK_minus},
        {'=', XK_equal},
        {'[', XK_bracketleft},
        {']', XK_bracketright},
        {'\\', XK_backslash},
        {';', XK_semicolon},
        {'\'', XK_apostrophe},
        {',', XK_comma},
        {'.', XK_period},
        {'/', XK_slash},
        {'`', XK_grave},
    }};
    for (auto [ch, sym] : kPunctuation)
      if (ch == c) return sym;
    return NoSymbol;
  }
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9')
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::array<std::pair<std::string_view, KeySym>, 15> kNamed{{
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
  }};
  for (auto [name, sym] : kNamed)
    if (name == key) return sym;
  return NoSymbol;
}

unsigned int x_modifiers(uint32_t modifiers) {
  unsigned int out = 0;
  if (modifiers & kModShift) out |= ShiftMask;
  if (modifiers & kModCtrl) out |= ControlMask;
  if (modifiers & kModAlt) out |= Mod1Mask;
  if (modifiers & kModSuper) out |= Mod4Mask;
  return out;
}

// The modifier bit that NumLock sets on this server.
unsigned int num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  struct KeymapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
  };
  const std::unique_ptr<XModifierKeymap, KeymapFree> map(XGetModifierMapping(display));
  unsigned int mask = 0;
  if (map && num_lock != 0) {
    for (int mod = 0; mod < 8 && mask == 0; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
          mask = 1u << mod;
          break;
        }
  }
  return mask ? mask : Mod2Mask;
}

struct XTarget {
  GdkDisplay* gdk = nullptr;
  Display* display = nullptr;
  Window root = 0;
};

std::optional<XTarget> x_target() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return std::nullopt;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  return XTarget{gdk, display, DefaultRootWindow(display)};
}

void ungrab(const XTarget& x, const X11GlobalShortcuts::Grab& grab) {
  gdk_x11_display_error_trap_push(x.gdk);
  for (unsigned int variant : grab.variants) XUngrabKey(x.display, grab.keycode, variant, x.root);
  // Freed at once, so that another program may take the combination now.
  XSync(x.display, False);
  gdk_x11_display_error_trap_pop_ignored(x.gdk);
}

}  // namespace

struct X11KeyFilter {
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
};

X11GlobalShortcuts::X11GlobalShortcuts() = default;

X11GlobalShortcuts::~X11GlobalShortcuts() {
  // The process is ending; the server drops our grabs with the connection.
  if (filter_installed_ && gdk_display_get_default()) {
    gdk_window_remove_filter(nullptr, &X11KeyFilter::filter, this);
  }
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(
    const Accelerator& accelerator, ShortcutHandler handler) {
  using Result = std::expected<void, std::string>;
  return call_on_main<Result>(
      [this, accelerator, handler = std::move(handler)]() mutable {
        return register_on_main(accelerator, std::move(handler));
      },
      std::unexpected(std::string("the application has ended")));
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_all() {
  using Result = std::expected<void, std::string>;
  return call_on_main<Result>(
      [this]() -> Result {
        unregister_on_main();
        return {};
      },
      std::unexpected(std::string("the application has ended")));
}

void X11GlobalShortcuts::unregister_on_main() {
  if (auto x = x_target())
    for (const auto& grab : grabs_) ungrab(*x, *grab);
  grabs_.clear();
}

std::expected<void, std::string> X11GlobalShortcuts::register_on_main(
    const Accelerator& accelerator, ShortcutHandler handler) {
  auto x = x_target();
  if (!x) return std::unexpected(std::string("no X11 display"));
  const KeySym sym = keysym_of(accelerator.key);
  const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(x->display, sym);
  if (keycode == 0)
    return std::unexpected(fmt::format("no key on this keyboard gives \"{}\"", accelerator.key));

  auto grab = std::make_unique<Grab>();
  grab->owner = this;
  grab->accelerator = accelerator;
  grab->handler = std::move(handler);
  grab->keycode = keycode;
  grab->modifiers = x_modifiers(accelerator.modifiers);
  const unsigned int num = num_lock_mask(x->display);
  for (unsigned int locks : {0u, num, static_cast<unsigned int>(LockMask), num | LockMask}) {
    const unsigned int variant = grab->modifiers | locks;
    bool seen = false;
    for (unsigned int v : grab->variants) seen = seen || v == variant;
    if (!seen) grab->variants.push_back(variant);
  }

  // Another client's grab of the same combination answers BadAccess.
  gdk_x11_display_error_trap_push(x->gdk);
  for (unsigned int variant : grab->variants)
    XGrabKey(x->display, keycode, variant, x->root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(x->gdk);
  if (error != 0) {
    ungrab(*x, *grab);
    if (error == BadAccess)
      return std::unexpected(std::string("the combination is held by another program"));
    return std::unexpected(fmt::format("the X server refused the grab (error {})", error));
  }
  // Repeats of a held key then come as presses without releases between them.
  XkbSetDetectableAutoRepeat(x->display, True, nullptr);
  ensure_filter();
  grabs_.push_back(std::move(grab));
  return {};
}

void X11GlobalShortcuts::ensure_filter() {
  if (filter_installed_) return;
  filter_installed_ = true;
  gdk_window_add_filter(nullptr, &X11KeyFilter::filter, this);
}

GdkFilterReturn X11KeyFilter::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11GlobalShortcuts*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  if (key.window != key.root) return GDK_FILTER_CONTINUE;
  for (const auto& grab : self->grabs_) {
    if (grab->keycode != key.keycode) continue;
    if (event->type == KeyPress) {
      if ((key.state & kRelevantModifiers) != grab->modifiers) continue;
      if (grab->held) return GDK_FILTER_REMOVE;  // a repeat of the held key
      grab->held = true;
      self->last_press_time_.store(static_cast<uint32_t>(key.time));
      // The handler may register anew; it gets its own copies.
      ShortcutHandler handler = grab->handler;
      Accelerator accelerator = grab->accelerator;
      handler(accelerator, ShortcutState::kPressed);
    } else {
      grab->held = false;
      ShortcutHandler handler = grab->handler;
      Accelerator accelerator = grab->accelerator;
      handler(accelerator, ShortcutState::kReleased);
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace qv
