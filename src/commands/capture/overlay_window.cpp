#include "commands/capture/overlay_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/trace.h"
#include "commands/capture/screen_capture_commands.h"
#include "lib/task_pool.h"
#include "platform/services.h"

namespace qv {
namespace {

constexpr std::chrono::milliseconds kLeftOverPause{100};

// The page's veil over the frozen picture: rgba(0, 0, 0, 0.35).
constexpr double kVeilOpacity = 0.35;

// A lock found unusable ends the opening; the rest of the process goes on.
struct OpeningFailed {};

template <class T>
T unwrap(std::expected<T, LockPoisoned> value) {
  if (!value) {
    log("[Quorvane] opening the overlay failed: {}", value.error().text());
    throw OpeningFailed{};
  }
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

std::expected<std::vector<MonitorInfo>, std::string> enumerate(const CaptureHost& host) {
  if (!host.platform || !host.platform->screens) return std::unexpected(std::string("no screens"));
  return host.platform->screens->enumerate_monitors();
}

std::string cursor_text(const std::optional<ScreenPoint>& cursor) {
  if (!cursor) return "none";
  return fmt::format("(x: {}, y: {})", with_fraction(cursor->x), with_fraction(cursor->y));
}

// A claimed opening that ends without a window of its own gives up its claim:
// the overlay counts as closed again.
struct Claim {
  AppState& state;
  bool settled = false;
  ~Claim() {
    if (settled) return;
    (void)state.overlay_open.with([](OverlayOpen& o) {
      o.open = false;
      o.opening = false;
    });
  }
};

void open_claimed(const CaptureHost& host) {
  AppState& state = *host.state;
  Claim claim{state};

  // 2: a window left over from an earlier opening goes first.
  WindowHost* windows = host.app ? host.app->windows() : nullptr;
  if (windows && windows->has_window(kOverlayLabel)) {
    (void)windows->close_window(kOverlayLabel);
    if (host.sleep) {
      host.sleep(kLeftOverPause);
    } else {
      std::this_thread::sleep_for(kLeftOverPause);
    }
  }

  // 3
  std::optional<ScreenPoint> cursor;
  if (host.platform && host.platform->screens) {
    if (auto pos = host.platform->screens->cursor_position())
      cursor = ScreenPoint{static_cast<double>(pos->x), static_cast<double>(pos->y)};
  }
  log("[Quorvane] cursor_position = {}", cursor_text(cursor));

  // 4
  if (auto monitors = enumerate(host)) {
    for (const MonitorInfo& m : *monitors)
      log("[Quorvane] screen id={} primary={} x={} y={} w={} h={} scale={}", m.id, m.is_primary,
          m.x, m.y, m.width, m.height, m.scale_factor);
  }

  // 5
  double primary_scale = 1.0;
  if (auto monitors = enumerate(host)) {
    for (const MonitorInfo& m : *monitors) {
      if (m.is_primary) {
        primary_scale = static_cast<double>(m.scale_factor);
        break;
      }
    }
  }
  log("[Quorvane] primary_scale={}", primary_scale);

  // 6
  std::optional<MonitorInfo> chosen;
  if (cursor) {
    if (auto monitors = enumerate(host))
      chosen =
          find_monitor_at_point(*monitors, cursor->x / primary_scale, cursor->y / primary_scale);
  }
  // 7
  if (!chosen) {
    auto monitors = enumerate(host);
    if (!monitors || monitors->empty()) {
      log_line("No screen found");
      return;
    }
    chosen = monitors->front();
  }
  const MonitorInfo monitor = *chosen;

  // 8
  unwrap(state.overlay_monitor_id.set(monitor.id));
  unwrap(state.overlay_screen_origin.set(
      ScreenPoint{static_cast<double>(monitor.x), static_cast<double>(monitor.y)}));

  // 9: the window that was in front before the overlay appears.
  WindowInfo window_info{"Unknown", "Unknown"};
  bool fullscreen = false;
  WindowLookup* lookup = host.platform ? host.platform->windows : nullptr;
  if (auto front = lookup ? lookup->foreground_window() : std::nullopt) {
    window_info = WindowInfo{front->app_name, front->title};
    fullscreen = static_cast<double>(monitor.y) >= front->y &&
                 front->height >= static_cast<double>(monitor.height);
  }
  unwrap(state.overlay_fullscreen_space.set(fullscreen));
  trace("foreground window read");

  // 10: captured before this opening's window exists, so it never shows it.
  // The window shows the screen as it is now itself; the capture's PNG text
  // waits until asked for.
  std::shared_ptr<CachedCapture> capture;
  if (host.platform && host.platform->screens) {
    ScreenCapture& screens = *host.platform->screens;
    // The last opening's picture, never encoded when its window painted the
    // screen itself, lends its memory to this one: a screen-sized buffer made
    // and dropped at every opening stays behind in the allocator of each
    // worker thread that dropped one.
    auto last = unwrap(state.cached_screenshot.with(
        [](std::shared_ptr<CachedCapture>& cached) { return std::exchange(cached, nullptr); }));
    if (auto picture = last ? last->take_picture() : std::nullopt)
      screens.recycle(std::move(*picture));
    last.reset();
    auto found = find_monitor_by_id(screens, monitor.id);
    auto picture = found ? screens.capture_whole_monitor(*found)
                         : std::expected<RgbaImage, std::string>(std::unexpected(found.error()));
    trace("monitor captured");
    if (picture) capture = std::make_shared<CachedCapture>(std::move(*picture));
  }
  const bool captured = capture != nullptr;
  std::shared_ptr<const RgbaImage> pixels = captured ? capture->picture() : nullptr;
  unwrap(state.cached_screenshot.with([&](std::shared_ptr<CachedCapture>& cached) {
    cached = std::move(capture);
    unwrap(state.cached_window_info.set(window_info));
  }));

  // 11, unless a press meanwhile asked for the overlay closed.
  const std::optional<uint64_t> number =
      unwrap(state.overlay_open.with([](OverlayOpen& o) -> std::optional<uint64_t> {
        if (o.open) return o.openings;
        o.opening = false;
        return std::nullopt;
      }));
  if (!number) {
    claim.settled = true;
    return;
  }
  // The window shows the screen itself, veil included, whether or not it was
  // captured; the page then asks for no capture of its own. Should the window
  // be unable to copy the screen, the page shows the capture itself; with
  // neither, nothing opens: a transparent window over a desktop without a
  // compositor shows black.
  WindowOptions spec = overlay_window_spec(monitor);
  spec.page = "overlay.html?backdrop";
  spec.frozen_screen_veil = kVeilOpacity;
  spec.frozen_screen_pixels = std::move(pixels);
  // The cursor is in pixels, the monitor's corner in units of the desktop.
  if (cursor)
    spec.frozen_screen_first_row = static_cast<int>(
        cursor->y - static_cast<double>(monitor.y) * static_cast<double>(monitor.scale_factor));
  auto build = [&](const WindowOptions& s) -> std::expected<void, std::string> {
    if (!windows) return std::unexpected(std::string("no windows to build"));
    return windows->build_window(s, [&state, number = *number] {
      // However the window went, the overlay is closed, unless a later
      // opening claimed it.
      (void)state.overlay_open.with([&](OverlayOpen& o) {
        if (o.openings == number) o.open = false;
      });
    });
  };
  std::expected<void, std::string> built = build(spec);
  if (!built && captured) built = build(overlay_window_spec(monitor));
  trace("overlay built");
  if (!built) {
    log("Failed to open overlay: {}", built.error());
    return;
  }
  const bool wanted = unwrap(state.overlay_open.with([](OverlayOpen& o) {
    o.opening = false;
    return o.open;
  }));
  claim.settled = true;
  // A press during the build asked for it closed; no other opening can have
  // built a window of this label since.
  if (!wanted) (void)windows->close_window(kOverlayLabel);
}

// `claimed`: the caller has claimed the opening already.
void run_opening(const CaptureHost& host, bool claimed) {
  if (!host.state) return;
  try {
    if (claimed || unwrap(host.state->overlay_open.with(claim_opening))) open_claimed(host);
  } catch (const OpeningFailed&) {
    // Reported where the lock was found unusable.
  }
}

}  // namespace

CaptureHost capture_host(const CallContext& ctx) {
  return CaptureHost{ctx.state, ctx.app, ctx.platform, {}};
}

bool claim_opening(OverlayOpen& overlay) {
  if (overlay.open || overlay.opening) return false;
  overlay.open = true;
  overlay.opening = true;
  ++overlay.openings;
  return true;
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

WindowOptions overlay_window_spec(const MonitorInfo& monitor) {
  WindowOptions spec;
  spec.label = std::string(kOverlayLabel);
  spec.page = "overlay.html";
  spec.title = "Quorvane Overlay";
  spec.x = monitor.x;
  spec.y = monitor.y;
  spec.width = static_cast<int>(monitor.width);
  spec.height = static_cast<int>(monitor.height);
  spec.resizable = false;
  spec.visible = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focus = true;
  spec.skip_taskbar = true;
  // A window manager would place, frame and stack it first: the frozen
  // picture would wait for it.
  spec.bypass_window_manager = true;
  return spec;
}

std::string with_fraction(double value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace qv
