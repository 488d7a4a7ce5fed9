/*
 * Lists monitors, finds the pointer and copies root window pixels from an X server into opaque
 * RGBA pictures. Each server call runs inside connection_.with; a capture lists the monitors anew,
 * checks that the wanted id is still among them, clips the area and grabs it. The grab tries a
 * shared-memory segment first and uses XGetImage when that yields no picture. The segment, the
 * worker pool and one spare pixel buffer outlive a capture, so that repeated captures need few
 * allocations; the buffer comes back through recycle.
 */
#include "platform/linux/x11_screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/pages.h"
#include "base/parallel.h"

namespace qv {

// State kept between captures, used under the connection's lock.
struct X11ScreenCapture::Shared {
  XShmSegmentInfo segment{};
  size_t capacity = 0;
  bool attached = false;
  bool shm_broken = false;  // the server refused shared memory once: stay with XGetImage
  std::unique_ptr<WorkerPool> workers;  // for converting large pictures
  std::vector<uint8_t> spare;           // a picture's memory, handed back after encoding
  std::mutex spare_mutex;

  // Harmless when nothing is attached, since each step checks its own state. The XSync makes the
  // server act on the detach before the memory is unmapped here; the kernel frees the segment once
  // the last side has let go.
  void release(Display* display) {
    if (attached) {
      XShmDetach(display, &segment);
      XSync(display, False);
      attached = false;
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    segment = {};
    capacity = 0;
  }

  // A segment of at least `bytes`, attached to the server.
  bool ensure(Display* display, size_t bytes) {
    // The segment only grows: after a capture of 3840x2160 at 4 bytes a pixel (33,177,600 bytes),
    // one of 1920x1080 reuses it as it is.
    if (attached && capacity >= bytes) return true;
    release(display);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    // Marked for removal at once: it goes when both sides have detached, even
    // if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    // shmat reports failure as -1, not as null. The id is already marked for removal, so this
    // return leaves no segment behind.
    if (addr == reinterpret_cast<void*>(-1)) return false;
    populate_pages(addr, bytes);
    segment.shmid = id;
    segment.shmaddr = static_cast<char*>(addr);
    segment.readOnly = False;
    // The server's refusal arrives later as an X error, so the trap must stand before the request
    // goes out, and sync_ok decides whether the attach worked.
    XErrorTrap trap(display);
    XShmAttach(display, &segment);
    if (!trap.sync_ok()) {
      shmdt(segment.shmaddr);
      // Cleared so that a later release does not unmap the same address a second time.
      segment = {};
      return false;
    }
    attached = true;
    capacity = bytes;
    return true;
  }
};

namespace {

struct ImageDeleter {
  // For a picture from XGetImage this frees the pixels along with the struct. The shared segment
  // outlives its images, so grab clears data and obdata before this runs on one of those.
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Measured in output bytes: 1 MiB is 262,144 pixels, so a 512x512 picture is just large enough to
// be split among the workers.
constexpr size_t kParallelConvertBytes = 1 << 20;

// Copies an XImage into RGBA. Screens are opaque, so alpha is 255.
bool to_rgba(const XImage& image, const Visual* visual, uint8_t* out, WorkerPool& workers) {
  const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
      image.green_mask == 0xFF00 && image.blue_mask == 0xFF) {
    // The usual 24-bit screen: B, G, R, pad in memory.
    const unsigned parts = size_t{w} * h * 4 >= kParallelConvertBytes ? workers.size() : 1;
    workers.run(parts, [&](unsigned part) {
      // Multiplying before dividing, in 64 bits, makes the parts meet without gap or overlap: 1080
      // rows in 7 parts start at 0, 154, 308 and so on, and the last part ends at 1080. No two
      // parts write the same row, so they need no lock.
      const uint32_t first = static_cast<uint32_t>(uint64_t{h} * part / parts);
      const uint32_t last = static_cast<uint32_t>(uint64_t{h} * (part + 1) / parts);
      for (uint32_t row = first; row < last; ++row) {
        // Source rows may be padded, so they advance by bytes_per_line, while the output is packed
        // at w * 4.
        const auto* src =
            reinterpret_cast<const uint8_t*>(image.data) + size_t{row} * image.bytes_per_line;
        uint8_t* dst = out + size_t{row} * w * 4;
        uint32_t x = 0;
#if defined(__SSE2__)
        const __m128i low_byte = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00);
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        // Four pixels a step, with unaligned loads and stores as rows may start anywhere. The loop
        // below finishes the rest: a width of 1366 takes 341 steps and leaves 2 pixels. Without
        // SSE2 it does the whole row.
        for (; x + 4 <= w; x += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t{x} * 4));
          const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low_byte);
          const __m128i b = _mm_slli_epi32(_mm_and_si128(v, low_byte), 16);
          const __m128i rgba =
              _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(v, green), alpha));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t{x} * 4), rgba);
        }
#endif
        for (; x < w; ++x) {
          uint32_t v;
          std::memcpy(&v, src + size_t{x} * 4, 4);
          // Swaps red and blue and sets alpha: 0x00112233 becomes 0xFF332211, which lies in memory
          // as 11 22 33 FF, the order R, G, B, A.
          v = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
          std::memcpy(dst + size_t{x} * 4, &v, 4);
        }
      }
    });
    return true;
  }
  // Only true-colour pixels carry their colour in the masks. A zero mask must not reach channel,
  // where the bit count would be undefined and the division would be by zero.
  if (!visual || visual->c_class != TrueColor || image.red_mask == 0 || image.green_mask == 0 ||
      image.blue_mask == 0)
    return false;
  // Any other true-colour layout, one pixel at a time.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    // Stretches a field of any width to 0..255. For a green mask of 0x07E0 the shift is 5 and max
    // is 63, so a field value of 32 gives 32 * 255 / 63 = 129, and 63 gives 255.
    const int shift = __builtin_ctzl(mask);
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  // XGetPixel takes a non-const pointer although it only reads.
  XImage& img = const_cast<XImage&>(image);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(&img, static_cast<int>(x), static_cast<int>(y));
      uint8_t* o = out + (size_t{y} * w + x) * 4;
      o[0] = channel(p, image.red_mask);
      o[1] = channel(p, image.green_mask);
      o[2] = channel(p, image.blue_mask);
      o[3] = 0xFF;
    }
  return true;
}

// A monitor's rectangle in pixels, reported in the desktop's units.
MonitorInfo in_units(uint32_t id, int x, int y, int width, int height, uint32_t scale,
                     bool primary) {
  // The scale is a divisor and must not be zero. A monitor 3840 pixels wide at scale 2 is reported
  // as 1920 units with a scale_factor of 2.
  const int s = static_cast<int>(scale);
  return MonitorInfo{id,
                     x / s,
                     y / s,
                     static_cast<uint32_t>(width / s),
                     static_cast<uint32_t>(height / s),
                     static_cast<float>(scale),
                     primary};
}

// The fixed name gives the same id at each call, so a capture finds this monitor again in its own
// listing.
std::vector<MonitorInfo> root_as_monitor(Display* display, uint32_t scale) {
  const int screen = DefaultScreen(display);
  return {in_units(monitor_id_from_name("default"), 0, 0, DisplayWidth(display, screen),
                   DisplayHeight(display, screen), scale, true)};
}

std::expected<std::vector<MonitorInfo>, std::string> list_monitors(Display* display,
                                                                   uint32_t scale) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return root_as_monitor(display, scale);
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* found = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!found || count <= 0) {
    if (found) XRRFreeMonitors(found);
    return root_as_monitor(display, scale);
  }
  std::vector<MonitorInfo> monitors;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = found[i];
    // The id comes from the name alone, so it does not depend on a monitor's place in the list. A
    // monitor whose name cannot be read fails the whole listing instead of dropping out of it
    // unnoticed.
    std::unique_ptr<char, XFreeDeleter<char>> name(m.name != None ? XGetAtomName(display, m.name)
                                                                  : nullptr);
    if (!name) {
      XRRFreeMonitors(found);
      return std::unexpected(std::string("cannot read a monitor's name"));
    }
    monitors.push_back(in_units(monitor_id_from_name(name.get()), m.x, m.y, m.width, m.height,
                                scale, m.primary != 0));
  }
  XRRFreeMonitors(found);
  return monitors;
}

}  // namespace

uint32_t monitor_id_from_name(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    // The cast keeps a char above 127 from being sign-extended into the hash's upper bits. The
    // product wraps modulo 2^32, as the hash requires.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

X11ScreenCapture::X11ScreenCapture(std::string display_name, Method preferred, DesktopScale scale)
    : connection_(std::move(display_name)),
      scale_(std::move(scale)),
      shared_(std::make_unique<Shared>()) {
  // Asking for XGetImage is treated like a refusal by the server. Nothing clears the flag, so this
  // object then never tries shared memory.
  shared_->shm_broken = preferred == Method::kGetImage;
}

X11ScreenCapture::~X11ScreenCapture() {
  // A segment exists only on an open connection.
  if (shared_->segment.shmaddr)
    (void)connection_.with([&](Display* display) {
      shared_->release(display);
      return true;
    });
}

std::expected<std::vector<MonitorInfo>, std::string> X11ScreenCapture::enumerate_monitors() {
  const uint32_t scale = scale_of(scale_);
  auto result =
      connection_.with([scale](Display* display) { return list_monitors(display, scale); });
  if (!result) return std::unexpected(result.error());
  return *result;
}

std::expected<RgbaImage, std::string> X11ScreenCapture::capture_whole_monitor(
    const MonitorInfo& monitor) {
  return capture_monitor_area(monitor, 0, 0, monitor.width, monitor.height);
}

std::expected<RgbaImage, std::string> X11ScreenCapture::capture_monitor_area(
    const MonitorInfo& monitor, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  const uint32_t scale = scale_of(scale_);
  auto result = connection_.with([&](Display* display) -> std::expected<RgbaImage, std::string> {
    // Listed under the same lock as the grab, so a monitor that has gone since the caller
    // enumerated it gives an error instead of a picture.
    auto monitors = list_monitors(display, scale);
    if (!monitors) return std::unexpected(monitors.error());
    const auto current = std::find_if(monitors->begin(), monitors->end(),
                                      [&](const MonitorInfo& m) { return m.id == monitor.id; });
    if (current == monitors->end()) return std::unexpected(display_not_found_text(monitor.id));
    auto area = clip_area(monitor, x, y, width, height);
    if (!area) return std::unexpected(area.error());
    return grab(display, monitor, *area);
  });
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

std::expected<RgbaImage, std::string> X11ScreenCapture::grab(XDisplay* display,
                                                             const MonitorInfo& monitor,
                                                             const AreaOnMonitor& area) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // The area is in pixels already; the monitor's corner is in desktop units.
  const int left = static_cast<int>(static_cast<float>(monitor.x) * monitor.scale_factor) +
                   static_cast<int>(area.x);
  const int top = static_cast<int>(static_cast<float>(monitor.y) * monitor.scale_factor) +
                  static_cast<int>(area.y);
  const std::string failed(kGetRgbaDataFailedText);

  ImagePtr image;
  Shared& s = *shared_;
  if (!s.shm_broken && XShmQueryExtension(display)) {
    // Created without data to learn bytes_per_line, from which the needed segment size follows.
    XImage* shm_image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                        nullptr, &s.segment, area.width, area.height);
    if (shm_image) {
      const size_t bytes = size_t(shm_image->bytes_per_line) * area.height;
      if (s.ensure(display, bytes)) {
        // Set only after ensure, which may have replaced the segment with one at another address.
        shm_image->data = s.segment.shmaddr;
        shm_image->obdata = reinterpret_cast<char*>(&s.segment);
        XErrorTrap trap(display);
        // A failure here sends only this capture to XGetImage; the next one tries the segment
        // again. Only a segment that cannot be set up turns shared memory off for good.
        if (XShmGetImage(display, root, shm_image, left, top, AllPlanes) && trap.sync_ok()) {
          image.reset(shm_image);
        }
      } else {
        s.shm_broken = true;
        log_line("[Quorvane] screen capture: shared memory refused, reading pixels with XGetImage");
      }
      if (!image) {
        // Neither the segment nor its bookkeeping belong to the image.
        shm_image->data = nullptr;
        shm_image->obdata = nullptr;
        XDestroyImage(shm_image);
      }
    }
  }
  // Noted before the fallback fills image too, since the two kinds need different clean-up at the
  // end.
  const bool from_segment = image != nullptr;
  if (!image) {
    XErrorTrap trap(display);
    image.reset(XGetImage(display, root, left, top, area.width, area.height, AllPlanes, ZPixmap));
    if (!image || !trap.sync_ok()) return std::unexpected(failed);
  }

  RgbaImage rgba{area.width, area.height, {}};
  {
    // The spare has its own mutex because recycle does not take the connection's lock. Moving it
    // out leaves an empty one, so a capture made before the next recycle allocates its own buffer.
    std::lock_guard lock(s.spare_mutex);
    rgba.pixels = std::move(s.spare);
  }
  const size_t size = size_t{area.width} * area.height * 4;
  // A new vector instead of a larger reserve on the old one, which would copy stale pixels across.
  if (rgba.pixels.capacity() < size) {
    std::vector<uint8_t> fresh;
    fresh.reserve(size);
    populate_pages(fresh.data(), size);
    rgba.pixels = std::move(fresh);
  }
  // A recycled buffer keeps its old size, so for a picture of the same size this writes nothing.
  rgba.pixels.resize(size);
  if (!s.workers) s.workers = std::make_unique<WorkerPool>(available_cpus() - 1);
  const bool converted = to_rgba(*image, visual, rgba.pixels.data(), *s.workers);
  if (from_segment) {
    // Must come before the return on failure as well, since either way the image is destroyed on
    // leaving.
    image->data = nullptr;
    image->obdata = nullptr;
  }
  if (!converted) return std::unexpected(failed);
  return rgba;
}

std::expected<CursorPosition, std::string> X11ScreenCapture::cursor_position() {
  auto result =
      connection_.with([](Display* display) -> std::expected<CursorPosition, std::string> {
        Window root_return = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        // False means that the pointer is not on the root window's screen, and then the
        // coordinates mean nothing.
        if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x,
                           &root_y, &win_x, &win_y, &mask))
          return std::unexpected(std::string("the pointer is on another screen"));
        return CursorPosition{root_x, root_y};
      });
  if (!result) return std::unexpected(result.error());
  return *result;
}

void X11ScreenCapture::recycle(RgbaImage&& image) {
  std::lock_guard lock(shared_->spare_mutex);
  // Keeps the larger of the two buffers; a smaller one stays with the caller's image.
  if (image.pixels.capacity() > shared_->spare.capacity()) shared_->spare = std::move(image.pixels);
}

X11ScreenCapture::Method X11ScreenCapture::method() {
  auto shm = connection_.with(
      [&](Display* display) { return !shared_->shm_broken && XShmQueryExtension(display); });
  // A connection that cannot be used also answers kGetImage.
  return shm && *shm ? Method::kSharedMemory : Method::kGetImage;
}

}  // namespace qv
