#include "platform/linux/x11_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <functional>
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

struct X11GlobalShortcuts::Caught {
  std::string key;
  std::function<void()> handler;
  KeyCode keycode = 0;
  std::vector<unsigned int> variants;  // the grabbed modifier sets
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

// The modifier sets a grab of `modifiers` takes, so that NumLock and CapsLock
// do not matter.
std::vector<unsigned int> lock_variants(Display* display, unsigned int modifiers) {
  std::vector<unsigned int> variants;
  const unsigned int num = num_lock_mask(display);
  for (unsigned int locks : {0u, num, static_cast<unsigned int>(LockMask), num | LockMask}) {
    const unsigned int variant = modifiers | locks;
    if (std::find(variants.begin(), variants.end(), variant) == variants.end())
      variants.push_back(variant);
  }
  return variants;
}

template <class Keys>
void ungrab(const XTarget& x, const Keys& keys) {
  gdk_x11_display_error_trap_push(x.gdk);
  for (unsigned int variant : keys.variants) XUngrabKey(x.display, keys.keycode, variant, x.root);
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
  grab->variants = lock_variants(x->display, grab->modifiers);

  // Another client's grab of the same combination answers BadAccess. A press
  // holds the keyboard (GrabModeSync) until the filter has run its handler.
  gdk_x11_display_error_trap_push(x->gdk);
  for (unsigned int variant : grab->variants)
    XGrabKey(x->display, keycode, variant, x->root, False, GrabModeAsync, GrabModeSync);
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

std::expected<void, std::string> X11GlobalShortcuts::catch_key(const std::string& key,
                                                               std::function<void()> handler) {
  using Result = std::expected<void, std::string>;
  return call_on_main<Result>(
      [this, key, handler = std::move(handler)]() mutable {
        return catch_on_main(key, std::move(handler));
      },
      std::unexpected(std::string("the application has ended")));
}

void X11GlobalShortcuts::release_key(const std::string& key) {
  run_on_main([this, key] { release_on_main(key); });
}

std::expected<void, std::string> X11GlobalShortcuts::catch_on_main(const std::string& key,
                                                                   std::function<void()> handler) {
  for (const auto& caught : caught_) {
    if (caught->key != key) continue;
    caught->handler = std::move(handler);
    return {};
  }
  auto x = x_target();
  if (!x) return std::unexpected(std::string("no X11 display"));
  const KeySym sym = keysym_of(key);
  const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(x->display, sym);
  if (keycode == 0)
    return std::unexpected(fmt::format("no key on this keyboard gives \"{}\"", key));
  auto caught = std::make_unique<Caught>();
  caught->key = key;
  caught->handler = std::move(handler);
  caught->keycode = keycode;
  // Whatever the modifiers, in one request; should another program hold the
  // key with some of them, each set a user may still hold goes on its own,
  // and a set held elsewhere fails alone.
  gdk_x11_display_error_trap_push(x->gdk);
  XGrabKey(x->display, keycode, AnyModifier, x->root, False, GrabModeAsync, GrabModeAsync);
  if (gdk_x11_display_error_trap_pop(x->gdk) == 0) {
    caught->variants = {AnyModifier};
  } else {
    constexpr unsigned int kHeld[] = {ShiftMask, ControlMask, Mod1Mask, Mod4Mask};
    for (unsigned int set = 0; set < 16; ++set) {
      unsigned int modifiers = 0;
      for (unsigned int bit = 0; bit < 4; ++bit)
        if (set & (1u << bit)) modifiers |= kHeld[bit];
      for (unsigned int variant : lock_variants(x->display, modifiers))
        caught->variants.push_back(variant);
    }
    gdk_x11_display_error_trap_push(x->gdk);
    for (unsigned int variant : caught->variants)
      XGrabKey(x->display, keycode, variant, x->root, False, GrabModeAsync, GrabModeAsync);
    gdk_x11_display_error_trap_pop_ignored(x->gdk);
    // Sent now: a key pressed from here on is caught.
    XFlush(x->display);
  }
  ensure_filter();
  caught_.push_back(std::move(caught));
  return {};
}

void X11GlobalShortcuts::release_on_main(const std::string& key) {
  auto it = std::find_if(caught_.begin(), caught_.end(),
                         [&](const auto& caught) { return caught->key == key; });
  if (it == caught_.end()) return;
  const std::unique_ptr<Caught> gone = std::move(*it);
  caught_.erase(it);
  auto x = x_target();
  if (!x) return;
  ungrab(*x, *gone);
  // Presses caught before the server let the key go may still wait in the
  // queue, behind the event that asked for the release: they are still the
  // catcher's. The ungrab's round trip brought every one of them.
  XEvent event;
  auto caught_press = +[](Display*, XEvent* e, XPointer keycode) -> Bool {
    return e->type == KeyPress && e->xkey.window == e->xkey.root &&
           e->xkey.keycode == *reinterpret_cast<KeyCode*>(keycode);
  };
  KeyCode keycode = gone->keycode;
  while (XCheckIfEvent(x->display, &event, caught_press, reinterpret_cast<XPointer>(&keycode)))
    if (gone->handler) gone->handler();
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
  // A press of a combination holds the keyboard until its handler has run
  // (and caught what it wants); then the keys held back go on, whatever
  // happened here. Without a hold this does nothing.
  struct LetKeysGo {
    Display* display;
    ~LetKeysGo() {
      XAllowEvents(display, AsyncKeyboard, CurrentTime);
      XFlush(display);
    }
  } let_keys_go{key.display};
  for (const auto& caught : self->caught_) {
    if (caught->keycode != key.keycode) continue;
    if (event->type == KeyPress) {
      // The handler may release the key; it runs from a copy.
      std::function<void()> handler = caught->handler;
      if (handler) handler();
    }
    return GDK_FILTER_REMOVE;
  }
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
