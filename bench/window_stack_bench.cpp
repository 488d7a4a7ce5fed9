// The windows read with the overlay's frozen picture: what reading them costs
// on a desktop of many windows, and whether the picture's capture, which the
// user waits for, is slower while they are read beside it.
//
// A private Xvfb (1920x1080) with openbox holds N framed windows, each with its
// title, WM_CLASS and _NET_WM_PID, and half as many unmapped ones, as programs
// keep. The benchmarks:
//   - WindowStackRead/N: one read of the stack with every window's names;
//   - Capture1080p/N: the whole monitor's capture alone;
//   - Capture1080pBesideStackRead/N: the same capture while another thread
//     reads the stack (as an opening does), the capture alone timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/capture/window_commands.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_lookup.h"
#include "support/x11_harness.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {

struct Desk {
  qv::test::XvfbServer server = qv::test::XvfbServer::start(1920, 1080);
  qv::test::Openbox openbox{server};
  Display* display = nullptr;
  int mapped = 0;

  Desk() {
    display = XOpenDisplay(server.display().c_str());
    if (!display) throw std::runtime_error("no display");
  }
  ~Desk() { XCloseDisplay(display); }

  Window make(int i, bool map) {
    const int screen = DefaultScreen(display);
    const Window w =
        XCreateSimpleWindow(display, RootWindow(display, screen), (i * 37) % 1500, (i * 23) % 800,
                            400, 300, 0, 0, WhitePixel(display, screen));
    const std::string title = "Document " + std::to_string(i) + " - Editor";
    Xutf8SetWMProperties(display, w, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr,
                         nullptr);
    std::string name = "editor", cls = "Editor";
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(display, w, &hint);
    const long pid = getpid();
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (map) XMapWindow(display, w);
    return w;
  }

  // At least `count` framed windows on the screen, and half as many unmapped.
  void ensure(int count) {
    for (; mapped < count; ++mapped) {
      make(mapped, true);
      if (mapped % 2 == 0) make(mapped, false);
    }
    XSync(display, False);
    // The window manager frames them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 10 * count));
  }
};

Desk* desk = nullptr;
std::unique_ptr<qv::X11WindowLookup> windows;
std::unique_ptr<qv::X11ScreenCapture> screens;
qv::MonitorInfo monitor;

void BM_WindowStackRead(benchmark::State& state) {
  desk->ensure(static_cast<int>(state.range(0)));
  size_t listed = 0;
  for (auto _ : state) {
    const qv::WindowStack stack = qv::read_window_stack(*windows);
    listed = stack.size();
    benchmark::DoNotOptimize(stack.data());
  }
  state.counters["listed"] = static_cast<double>(listed);
}

void capture_timed(benchmark::State& state, bool beside) {
  desk->ensure(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::thread reader;
    if (beside) reader = std::thread([] { (void)qv::read_window_stack(*windows); });
    const auto start = std::chrono::steady_clock::now();
    auto picture = screens->capture_whole_monitor(monitor);
    const auto end = std::chrono::steady_clock::now();
    if (!picture) state.SkipWithError("capture failed");
    if (reader.joinable()) reader.join();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (picture) screens->recycle(std::move(*picture));
  }
}

void BM_Capture1080p(benchmark::State& state) {
  capture_timed(state, false);
}
void BM_Capture1080pBesideStackRead(benchmark::State& state) {
  capture_timed(state, true);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    static Desk d;
    desk = &d;
    windows = std::make_unique<qv::X11WindowLookup>(d.server.display());
    screens = std::make_unique<qv::X11ScreenCapture>(d.server.display());
    auto monitors = screens->enumerate_monitors();
    if (!monitors || monitors->empty()) throw std::runtime_error("no monitor");
    monitor = monitors->front();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window stack benchmarks skipped: %s\n", e.what());
    return 0;
  }
  for (int count : {10, 50, 150}) {
    benchmark::RegisterBenchmark("WindowStackRead", BM_WindowStackRead)
        ->Arg(count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Capture1080p", BM_Capture1080p)
        ->Arg(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Capture1080pBesideStackRead", BM_Capture1080pBesideStackRead)
        ->Arg(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  windows.reset();
  screens.reset();
  return 0;
}
