// Capture to CaptureResult (what the user waits for at every shortcut press),
// against libpng with its default settings on the same pixels.
//
// A private Xvfb (3840x2160) shows a screen-like picture; our path is the
// X11 capture, RGBA conversion, PNG encoding and base64 of
//   - the whole 3840x2160 monitor,
//   - a 1920x1080 area,
//   - an 800x600 crop.
// Run with `taskset -c 0,1` to see the 2-core figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/parallel.h"
#include "base/png_encoder.h"
#include "commands/capture/screen_capture_commands.h"
#include "libpng_reference.h"
#include "platform/linux/x11_screen_capture.h"
#include "support/screen_picture.h"
#include "support/x11_harness.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The virtual screen, the window over it and the generated picture all share this size, so a
// picture pixel and a screen pixel have the same coordinates.
constexpr uint32_t kScreenWidth = 3840, kScreenHeight = 2160;

struct Area {
  const char* name;
  int32_t x, y;
  uint32_t width, height;
};
// A benchmark's argument is an index into this table, and main's loops run over exactly these
// three. The full screen has to stay first: main times the first entry as the cold capture and
// prints it as 3840x2160.
constexpr Area kAreas[] = {
    {"3840x2160", 0, 0, 3840, 2160},
    {"1920x1080", 960, 540, 1920, 1080},
    {"800x600", 1500, 700, 800, 600},
};

// The screen-like picture cut to an area.
qv::RgbaImage crop(const qv::RgbaImage& screen, const Area& a) {
  qv::RgbaImage out{a.width, a.height, std::vector<uint8_t>(size_t{a.width} * a.height * 4)};
  // No clipping is done, so the area must lie inside the screen. For the 800x600 area, row 0
  // starts at pixel 700 * 3840 + 1500 = 2689500, which is byte 10758000.
  for (uint32_t row = 0; row < a.height; ++row)
    std::memcpy(out.pixels.data() + size_t{row} * a.width * 4,
                screen.pixels.data() + ((size_t{row} + a.y) * screen.width + a.x) * 4,
                size_t{a.width} * 4);
  return out;
}

// Xvfb showing the picture in an undecorated window over the whole screen.
struct Desk {
  // Declared before the connection and destroyed after the destructor's body has run, so the
  // display is closed while the server object still exists.
  qv::test::XvfbServer server = qv::test::XvfbServer::start(kScreenWidth, kScreenHeight);
  Display* display = nullptr;

  explicit Desk(const qv::RgbaImage& picture) {
    display = XOpenDisplay(server.display().c_str());
    if (!display) throw std::runtime_error("no display");
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window w =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, kScreenWidth, kScreenHeight, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    // The window has to be mapped before the picture is put into it, since X discards drawing to
    // an unmapped window. With override_redirect set, no window manager steps in between.
    XMapRaised(display, w);
    XSync(display, False);
    std::vector<uint32_t> xrgb(size_t{kScreenWidth} * kScreenHeight);
    for (size_t i = 0; i < xrgb.size(); ++i) {
      const uint8_t* p = picture.pixels.data() + i * 4;
      // Packs R, G, B into 0x00RRGGBB and drops the alpha: bytes 10 20 30 (hex) become 0x00102030.
      xrgb[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                     reinterpret_cast<char*>(xrgb.data()), kScreenWidth, kScreenHeight, 32, 0);
    GC gc = XCreateGC(display, w, 0, nullptr);
    XPutImage(display, w, gc, image, 0, 0, 0, 0, kScreenWidth, kScreenHeight);
    // Waits until the server has drawn the picture, so that a capture made after the constructor
    // returns finds it on the screen.
    XSync(display, False);
    // XDestroyImage would free the pixel buffer, but that belongs to the vector above; with the
    // pointer cleared only the XImage itself is released.
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(display, gc);
  }
  ~Desk() { XCloseDisplay(display); }
};

// Members are destroyed in reverse order, so the capture object goes before the desk whose display
// it uses. Both pointers may stay null when X could not be set up; the picture and encoders work
// without them.
struct World {
  qv::RgbaImage picture = qv::test::make_screen_like_picture(kScreenWidth, kScreenHeight, 1);
  std::unique_ptr<Desk> desk;
  std::unique_ptr<qv::X11ScreenCapture> screens;
  qv::PngEncoderPool encoders;
  qv::MonitorInfo monitor;
};
// Points at main's local World, set before any benchmark runs, because the benchmark functions
// receive nothing but their state.
World* world = nullptr;

// Takes a new capture in every iteration, since the conversion consumes the image. A failure ends
// the run with an error, which keeps it out of the ratios.
void BM_Ours_CaptureToResult(benchmark::State& state) {
  const Area& a = kAreas[state.range(0)];
  qv::CaptureTools tools{*world->screens, world->encoders};
  size_t text = 0;
  for (auto _ : state) {
    auto image = world->screens->capture_monitor_area(world->monitor, a.x, a.y, a.width, a.height);
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    auto result = qv::image_to_base64_png(std::move(*image), tools);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    text = result->base64_image.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(a.name);
  state.counters["base64_bytes"] = static_cast<double>(text);
}

void BM_Ours_EncodeOnly(benchmark::State& state) {
  const Area& a = kAreas[state.range(0)];
  // Cut once outside the loop, so the copy is not part of the measured time.
  const qv::RgbaImage pixels = crop(world->picture, a);
  qv::PngEncoder encoder;
  for (auto _ : state) {
    auto png = encoder.encode(pixels);
    auto text = qv::base64_encode(*png, encoder.workers());
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(a.name);
}

// Measures PNG encoding alone, without capture or base64, so the ratios set our longer path
// against less work.
void BM_Libpng_Default(benchmark::State& state) {
  const Area& a = kAreas[state.range(0)];
  const qv::RgbaImage pixels = crop(world->picture, a);
  size_t size = 0;
  for (auto _ : state) {
    auto png = qv::bench::encode_with_libpng_defaults(pixels);
    size = png.size();
    benchmark::DoNotOptimize(png);
  }
  state.SetLabel(a.name);
  state.counters["png_bytes"] = static_cast<double>(size);
}

// Keeps each run's time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;  // "<benchmark>/<area index>" -> ms
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as means and failed runs are left out; with repetitions the last one stays.
    // Dividing by the unit's multiplier gives seconds, then 1e3 gives ms: 25000 us / 1e6 * 1e3 =
    // 25.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.run_name.function_name + "/" + run.run_name.args] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World w;
  world = &w;
  bool have_x = true;
  try {
    w.desk = std::make_unique<Desk>(w.picture);
    w.screens = std::make_unique<qv::X11ScreenCapture>(w.desk->server.display());
    auto monitors = w.screens->enumerate_monitors();
    if (!monitors || monitors->empty()) throw std::runtime_error("no monitor");
    w.monitor = monitors->front();
  } catch (const std::exception& e) {
    // Without a display the encoding benchmarks still run; only the capture ones are not
    // registered.
    std::fprintf(stderr, "capture benchmarks skipped: %s\n", e.what());
    have_x = false;
  }
  // The first capture also makes the shared-memory segment and the buffers that
  // later ones reuse: timed once here, then kept out of the runs.
  std::optional<double> cold_ms;
  double cold_capture_ms = 0;
  if (have_x) {
    qv::CaptureTools tools{*w.screens, w.encoders};
    for (const Area& a : kAreas) {
      const auto start = std::chrono::steady_clock::now();
      auto image = w.screens->capture_monitor_area(w.monitor, a.x, a.y, a.width, a.height);
      const auto captured = std::chrono::steady_clock::now();
      if (image) (void)qv::image_to_base64_png(std::move(*image), tools);
      // Only the first area sets the cold figures; the other two passes just warm up.
      if (!cold_ms) {
        cold_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        cold_capture_ms = std::chrono::duration<double, std::milli>(captured - start).count();
      }
    }
  }
  // Registered at run time because the capture case depends on the display. The names must match
  // the strings looked up after the run.
  for (int i = 0; i < 3; ++i) {
    if (have_x)
      benchmark::RegisterBenchmark("Ours_CaptureToResult", BM_Ours_CaptureToResult)
          ->Arg(i)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark("Ours_EncodeOnly", BM_Ours_EncodeOnly)
        ->Arg(i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Libpng_Default", BM_Libpng_Default)
        ->Arg(i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncores available: %u\n", qv::available_cpus());
  for (int i = 0; i < 3; ++i) {
    const std::string arg = "/" + std::to_string(i);
    const auto libpng = reporter.times.find("Libpng_Default" + arg);
    // A case has no time when a filter excluded it or it failed, and its line is then skipped.
    if (libpng == reporter.times.end()) continue;
    for (const char* ours : {"Ours_CaptureToResult", "Ours_EncodeOnly"}) {
      const auto it = reporter.times.find(std::string(ours) + arg);
      if (it == reporter.times.end()) continue;
      // Above 1 means ours is faster: 400 ms for libpng against 25 ms gives 16.0x.
      std::printf("%-9s %-21s %8.2f ms   libpng default %8.2f ms   ratio %5.1fx\n", kAreas[i].name,
                  ours, it->second, libpng->second, libpng->second / it->second);
    }
  }
  if (cold_ms)
    std::printf("first (cold) 3840x2160 capture to result: %.2f ms, of which the capture %.2f ms\n",
                *cold_ms, cold_capture_ms);
  std::printf("target at 3840x2160 (capture to result): ratio >= 12 on 8 cores, >= 4 on 2\n");
  benchmark::Shutdown();
  return 0;
}
