#include "commands/capture/overlay_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/trace.h"
#include "commands/capture/window_commands.h"
#include "lib/task_pool.h"
#include "platform/global_shortcuts.h"
#include "platform/main_thread.h"
#include "platform/services.h"

namespace qv {
namespace {

constexpr std::chrono::milliseconds kLeftOverPause{100};

constexpr const char* kEscapeKey = "Escape";

// The page's veil over the frozen picture: rgba(0, 0, 0, 0.35).
constexpr double kVeilOpacity = 0.35;

// A lock found unusable ends the opening; the rest of the process goes on.
template <class T = void>
using Locked = std::expected<T, LockPoisoned>;

std::string cursor_text(const std::optional<ScreenPoint>& cursor) {
  if (!cursor) return "none";
  return fmt::format("(x: {}, y: {})", with_fraction(cursor->x), with_fraction(cursor->y));
}

// A claimed opening that ends without a window of its own gives up its claim:
// the overlay counts as closed again.
struct Claim {
  const CaptureHost& host;
  bool settled = false;
  ~Claim() {
    if (!settled) {
      (void)host.state->overlay_open.with([](OverlayOpen& o) {
        o.open = false;
        o.opening = false;
      });
    }
    follow_escape(host);
  }
};

// Escape before the overlay's window has the keyboard: as a closing press.
void close_on_escape(const CaptureHost& host) {
  const auto close = host.state->overlay_open.with([](OverlayOpen& o) {
    if (!o.open) return false;
    o.open = false;
    // An opening under way builds no window, or closes the one it built.
    return !o.opening;
  });
  if (close && *close) {
    if (WindowHost* windows = host.app ? host.app->windows() : nullptr)
      (void)windows->close_window(kOverlayLabel);
  }
  follow_escape(host);
}

// A window left over from an earlier opening goes first.
void close_left_over(const CaptureHost& host, WindowHost* windows) {
  if (!windows || !windows->has_window(kOverlayLabel)) return;
  (void)windows->close_window(kOverlayLabel);
  if (host.sleep) {
    host.sleep(kLeftOverPause);
  } else {
    std::this_thread::sleep_for(kLeftOverPause);
  }
}

// The pointer, in pixels.
std::optional<ScreenPoint> read_cursor(const CaptureHost& host) {
  std::optional<ScreenPoint> cursor;
  if (host.platform && host.platform->screens) {
    if (auto pos = host.platform->screens->cursor_position())
      cursor = ScreenPoint{static_cast<double>(pos->x), static_cast<double>(pos->y)};
  }
  log("[Quorvane] cursor_position = {}", cursor_text(cursor));
  return cursor;
}

// The monitor under the cursor, else the first one; none without monitors.
std::optional<MonitorInfo> choose_monitor(const CaptureHost& host,
                                          const std::optional<ScreenPoint>& cursor) {
  std::vector<MonitorInfo> monitors;
  if (host.platform && host.platform->screens) {
    if (auto found = host.platform->screens->enumerate_monitors()) monitors = std::move(*found);
  }
  for (const MonitorInfo& m : monitors)
    log("[Quorvane] screen id={} primary={} x={} y={} w={} h={} scale={}", m.id, m.is_primary, m.x,
        m.y, m.width, m.height, m.scale_factor);
  double primary_scale = 1.0;
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const MonitorInfo& m) { return m.is_primary; });
  if (primary != monitors.end()) primary_scale = static_cast<double>(primary->scale_factor);
  log("[Quorvane] primary_scale={}", primary_scale);
  std::optional<MonitorInfo> chosen;
  if (cursor && !monitors.empty())
    chosen = find_monitor_at_point(monitors, cursor->x / primary_scale, cursor->y / primary_scale);
  if (!chosen && !monitors.empty()) chosen = monitors.front();
  return chosen;
}

// The window in front before the overlay appears, and whether it fills the
// monitor's height.
struct Foreground {
  WindowInfo info{"Unknown", "Unknown"};
  bool fullscreen = false;
};

Foreground read_foreground_window(const CaptureHost& host, const MonitorInfo& monitor) {
  Foreground out;
  WindowLookup* lookup = host.platform ? host.platform->windows : nullptr;
  if (auto front = lookup ? lookup->foreground_window() : std::nullopt) {
    out.info = WindowInfo{front->app_name, front->title};
    out.fullscreen = static_cast<double>(monitor.y) >= front->y &&
                     front->height >= static_cast<double>(monitor.height);
  }
  return out;
}

// How long an opening waits, before it ends, for the windows it reads beside
// its picture: a read never outlives the opening that asked for it.
constexpr std::chrono::seconds kWindowsReadWait{2};

// The windows on the screen, read on a task of their own beside the picture's
// capture, which waits for none of them. Kept as the freeze's windows.
Locked<std::shared_ptr<FrozenWindows>> read_windows_beside(const CaptureHost& host,
                                                           AppState& state) {
  std::shared_ptr<FrozenWindows> frozen;
  if (WindowLookup* lookup = host.platform ? host.platform->windows : nullptr) {
    frozen = std::make_shared<FrozenWindows>();
    // Settles the windows as unread should the task never run.
    struct Reading {
      std::shared_ptr<FrozenWindows> windows;
      ~Reading() { windows->settle(std::nullopt); }
    };
    default_task_pool().spawn([reading = std::make_shared<Reading>(frozen), lookup] {
      reading->windows->settle(read_window_stack(*lookup));
      trace("windows read");
    });
  }
  if (auto kept = state.frozen_windows.set(frozen); !kept) return std::unexpected(kept.error());
  return frozen;
}

// Captures the monitor before this opening's window exists, so that it never
// shows it, and keeps the capture (its PNG text made only when asked for) with
// the foreground window. The picture, none when it could not be captured.
Locked<std::shared_ptr<const RgbaImage>> capture(const CaptureHost& host, AppState& state,
                                                 const MonitorInfo& monitor,
                                                 const WindowInfo& front) {
  std::shared_ptr<CachedCapture> capture;
  if (host.platform && host.platform->screens) {
    ScreenCapture& screens = *host.platform->screens;
    // The last opening's picture, never encoded when its window painted the
    // screen itself, lends its memory to this one: a screen-sized buffer made
    // and dropped at every opening stays behind in the allocator of each
    // worker thread that dropped one.
    auto last = state.cached_screenshot.with(
        [](std::shared_ptr<CachedCapture>& cached) { return std::exchange(cached, nullptr); });
    if (!last) return std::unexpected(last.error());
    if (auto picture = *last ? (*last)->take_picture() : std::nullopt)
      screens.recycle(std::move(*picture));
    last->reset();
    auto picture = screens.capture_whole_monitor(monitor);
    trace("monitor captured");
    if (picture) capture = std::make_shared<CachedCapture>(std::move(*picture));
  }
  std::shared_ptr<const RgbaImage> pixels = capture ? capture->picture() : nullptr;
  auto kept = state.cached_screenshot.with([&](std::shared_ptr<CachedCapture>& cached) {
    cached = std::move(capture);
    return state.cached_window_info.set(front);
  });
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return std::unexpected(kept->error());
  return pixels;
}

// The overlay window over `monitor`, showing the screen itself, veil
// included, whether or not it was captured: the page then asks for no capture
// of its own.
WindowOptions backdrop_window(const MonitorInfo& monitor, std::shared_ptr<const RgbaImage> pixels,
                              const std::optional<ScreenPoint>& cursor) {
  WindowOptions options = overlay_window_options(monitor);
  options.page = "overlay.html?backdrop";
  options.frozen_screen_veil = kVeilOpacity;
  options.frozen_screen_pixels = std::move(pixels);
  // The cursor is in pixels, the monitor's corner in units of the desktop.
  if (cursor)
    options.frozen_screen_first_row = static_cast<int>(
        cursor->y - static_cast<double>(monitor.y) * static_cast<double>(monitor.scale_factor));
  return options;
}

// Builds the window of opening `number`. Should the window be unable to copy
// the screen, the page shows the capture itself; with neither, nothing opens:
// a transparent window over a desktop without a compositor shows black.
std::expected<void, std::string> build_window(const CaptureHost& host, WindowHost* windows,
                                              uint64_t number, const MonitorInfo& monitor,
                                              std::shared_ptr<const RgbaImage> pixels,
                                              const std::optional<ScreenPoint>& cursor) {
  if (!windows) return std::unexpected(std::string("no windows to build"));
  // The window's page can only call once it is built.
  std::stop_source life;
  if (auto kept = host.state->overlay_life.set(life); !kept)
    return std::unexpected(std::string(kLockFailureText));
  WindowEvents events;
  events.destroyed = [host, number, life]() mutable {
    life.request_stop();
    // However the window went, the overlay is closed, unless a later
    // opening claimed it.
    (void)host.state->overlay_open.with([&](OverlayOpen& o) {
      if (o.openings == number) o.open = false;
    });
    follow_escape(host);
  };
  events.focused = [host, number] {
    (void)host.state->overlay_open.with([&](OverlayOpen& o) {
      if (o.openings == number) o.has_keyboard = true;
    });
    follow_escape(host);
  };
  auto build = [&](const WindowOptions& options) { return windows->build_window(options, events); };
  const bool captured = pixels != nullptr;
  std::expected<void, std::string> built =
      build(backdrop_window(monitor, std::move(pixels), cursor));
  if (!built && captured) built = build(overlay_window_options(monitor));
  return built;
}

Locked<> open_claimed(const CaptureHost& host) {
  AppState& state = *host.state;
  Claim claim{host};
  WindowHost* windows = host.app ? host.app->windows() : nullptr;
  close_left_over(host, windows);

  const std::optional<ScreenPoint> cursor = read_cursor(host);
  const std::optional<MonitorInfo> monitor = choose_monitor(host, cursor);
  if (!monitor) {
    log_line("No screen found");
    return {};
  }
  if (auto kept = state.overlay_monitor_id.set(monitor->id); !kept) return kept;
  if (auto kept = state.overlay_screen_origin.set(
          ScreenPoint{static_cast<double>(monitor->x), static_cast<double>(monitor->y)});
      !kept)
    return kept;

  const Foreground front = read_foreground_window(host, *monitor);
  if (auto kept = state.overlay_fullscreen_space.set(front.fullscreen); !kept) return kept;
  trace("foreground window read");

  auto windows_read = read_windows_beside(host, state);
  if (!windows_read) return std::unexpected(windows_read.error());
  const struct AwaitRead {
    std::shared_ptr<FrozenWindows> windows;
    ~AwaitRead() {
      if (windows) (void)windows->wait(kWindowsReadWait);
    }
  } await_read{*windows_read};
  auto pixels = capture(host, state, *monitor, front.info);
  if (!pixels) return std::unexpected(pixels.error());

  // Unless a press meanwhile asked for the overlay closed.
  const auto number = state.overlay_open.with([](OverlayOpen& o) -> std::optional<uint64_t> {
    if (o.open) return o.openings;
    o.opening = false;
    return std::nullopt;
  });
  if (!number) return std::unexpected(number.error());
  if (!*number) {
    claim.settled = true;
    return {};
  }
  const auto built = build_window(host, windows, **number, *monitor, std::move(*pixels), cursor);
  trace("overlay built");
  if (!built) {
    log("Failed to open overlay: {}", built.error());
    return {};
  }
  const auto wanted = state.overlay_open.with([](OverlayOpen& o) {
    o.opening = false;
    return o.open;
  });
  if (!wanted) return std::unexpected(wanted.error());
  claim.settled = true;
  // A press during the build asked for it closed; no other opening can have
  // built a window of this label since.
  if (!*wanted) (void)windows->close_window(kOverlayLabel);
  return {};
}

// `claimed`: the caller has claimed the opening already.
void run_opening(const CaptureHost& host, bool claimed) {
  if (!host.state) return;
  Locked<> opened;
  if (claimed) {
    opened = open_claimed(host);
  } else if (auto claim = host.state->overlay_open.with(claim_opening); !claim) {
    opened = std::unexpected(claim.error());
  } else if (*claim) {
    opened = open_claimed(host);
  }
  if (!opened) log("[Quorvane] opening the overlay failed: {}", opened.error().text());
}

}  // namespace

CaptureHost capture_host(const CallContext& ctx) {
  return CaptureHost{ctx.state, ctx.app, ctx.platform, {}};
}

bool claim_opening(OverlayOpen& overlay) {
  if (overlay.open || overlay.opening) return false;
  overlay.open = true;
  overlay.opening = true;
  overlay.has_keyboard = false;
  ++overlay.openings;
  return true;
}

void follow_escape(const CaptureHost& host) {
  if (!host.state || !host.platform) return;
  run_on_main([host] {
    GlobalShortcuts* keys = host.platform->shortcuts;
    if (!keys) return;
    const auto wanted =
        host.state->overlay_open.with([](OverlayOpen& o) { return o.open && !o.has_keyboard; });
    if (wanted && *wanted) {
      (void)keys->catch_key(kEscapeKey, [host] { close_on_escape(host); });
    } else {
      keys->release_key(kEscapeKey);
    }
  });
}

void open_overlay_window(const CaptureHost& host) {
  run_opening(host, false);
}

void open_claimed_overlay_task(CaptureHost host) {
  default_task_pool().spawn([host = std::move(host)] { run_opening(host, true); });
}

void warm_overlay_task(PlatformServices* platform) {
  if (!platform || !platform->screens) return;
  default_task_pool().spawn([platform] {
    // Its connection to the X server is opened on first use.
    if (platform->windows) (void)platform->windows->foreground_window();
    ScreenCapture& screens = *platform->screens;
    auto monitors = screens.enumerate_monitors();
    if (!monitors || monitors->empty()) return;
    auto primary = std::find_if(monitors->begin(), monitors->end(),
                                [](const MonitorInfo& m) { return m.is_primary; });
    // The picture itself is dropped: an idle program keeps no screen-sized
    // buffer but the capture's own.
    (void)screens.capture_whole_monitor(primary != monitors->end() ? *primary : monitors->front());
  });
}

std::optional<MonitorInfo> find_monitor_at_point(const std::vector<MonitorInfo>& monitors,
                                                 double px, double py) {
  for (const MonitorInfo& m : monitors) {
    const double x = m.x, y = m.y, w = m.width, h = m.height;
    log("[Quorvane] screen id={} logical_cursor=({:.1f},{:.1f}) rect=({},{},{},{})", m.id, px, py,
        x, y, w, h);
    // Left and top edges belong to the rectangle; NaN never hits.
    if (x <= px && px < x + w && y <= py && py < y + h) return m;
  }
  return std::nullopt;
}

WindowOptions overlay_window_options(const MonitorInfo& monitor) {
  WindowOptions window;
  window.label = std::string(kOverlayLabel);
  window.page = "overlay.html";
  window.title = std::string(kOverlayTitle);
  window.x = monitor.x;
  window.y = monitor.y;
  window.width = static_cast<int>(monitor.width);
  window.height = static_cast<int>(monitor.height);
  window.resizable = false;
  window.visible = false;
  window.transparent = true;
  window.decorations = false;
  window.always_on_top = true;
  window.focus = true;
  window.skip_taskbar = true;
  // A right click switches the drawing mode; it never opens a menu.
  window.context_menu = false;
  // Closed by Escape however busy its page; the page may keep it to dismiss
  // its result card, if it answers at once.
  window.escape_closes = true;
  // A window manager would place, frame and stack it first: the frozen
  // picture would wait for it.
  window.bypass_window_manager = true;
  return window;
}

std::string with_fraction(double value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace qv
