// A window sized for its page: zoomed as the web view zooms the page, and
// never larger than the screen's work area.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "framework/window.h"

namespace qv::fw {
namespace {

TEST(WindowSizes, ZoomedLikeThePageAndBoundedByTheWorkArea) {
  WindowOptions main;
  main.width = 400;
  main.height = 590;
  main.min_width = 320;
  main.min_height = 472;
  WindowOptions unbounded = main;
  unbounded.min_width = unbounded.min_height = 0;
  struct Case {
    const WindowOptions& options;
    double zoom;
    std::optional<GdkRectangle> area;
    WindowSizes sizes;
  };
  const GdkRectangle wide{0, 0, 1920, 1050};
  const GdkRectangle low{0, 0, 1280, 740};
  for (const Case& c : {
           Case{main, 1.0, wide, {400, 590, 320, 472}},
           Case{main, 1.25, wide, {500, 738, 400, 590}},  // 737.5 rounded
           Case{main, 1.5, low, {600, 740, 480, 708}},    // no taller than the screen
           Case{main, 2.0, low, {800, 740, 640, 740}},    // the minimum likewise
           Case{main, 2.0, std::nullopt, {800, 1180, 640, 944}},
           Case{unbounded, 1.25, wide, {500, 738, 0, 0}},  // no minimum stays none
       }) {
    const WindowSizes sizes = window_sizes(c.options, c.zoom, c.area);
    EXPECT_EQ((std::array{sizes.width, sizes.height, sizes.min_width, sizes.min_height}),
              (std::array{c.sizes.width, c.sizes.height, c.sizes.min_width, c.sizes.min_height}))
        << c.zoom;
  }
}

}  // namespace
}  // namespace qv::fw
