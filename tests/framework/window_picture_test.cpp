// The window's picture as its page takes it: the order of the bands, and the
// pixels as the screen shows them.

#include "framework/window_picture.h"

#include <limits>

#include <gtest/gtest.h>

#include "framework/page_extension/shared_picture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qv::fw {
namespace {

std::vector<RowBand> all_bands(PictureBands& bands, int row) {
  std::vector<RowBand> out;
  while (auto band = bands.next(row)) out.push_back(*band);
  return out;
}

TEST(PictureBands, NearestToThePointerFirstThenOnEitherSideUntilEveryRowWentOnce) {
  PictureBands bands(100, 20);  // five bands; the pointer in the third
  EXPECT_EQ(all_bands(bands, 45),
            (std::vector<RowBand>{{40, 20}, {60, 20}, {20, 20}, {80, 20}, {0, 20}}));
  EXPECT_FALSE(bands.next(45));
}

TEST(PictureBands, FollowThePointerAndCoverOddSizesAndEdges) {
  struct Case {
    int height, band;
    std::vector<int> rows;  // the pointer's row at each ask
    std::vector<RowBand> want;
  };
  const Case cases[] = {
      // The last band is short; a pointer past the edges counts as on them.
      {50, 20, {-10, -10, -10}, {{0, 20}, {20, 20}, {40, 10}}},
      {50, 20, {999, 999, 999}, {{40, 10}, {20, 20}, {0, 20}}},
      // The pointer moves between asks: the band under it goes next.
      {100, 10, {5, 95, 50, 51}, {{0, 10}, {90, 10}, {50, 10}, {60, 10}}},
      // One band holds it all.
      {7, 20, {3}, {{0, 7}}},
  };
  for (const Case& c : cases) {
    PictureBands bands(c.height, c.band);
    std::vector<RowBand> got;
    for (int row : c.rows)
      if (auto band = bands.next(row)) got.push_back(*band);
    EXPECT_EQ(got, c.want) << c.height << " rows in bands of " << c.band;
  }
  PictureBands none(0, 20);
  EXPECT_FALSE(none.next(0));
}

TEST(PictureBands, EveryRowGoesExactlyOnceWhereverThePointerIs) {
  for (int start : {0, 1, 333, 1079, 2000}) {
    PictureBands bands(1080, 17);
    std::vector<int> seen(1080, 0);
    int row = start;
    while (auto band = bands.next(row)) {
      for (int r = band->top; r < band->top + band->rows; ++r) ++seen[static_cast<size_t>(r)];
      row = (row * 7 + 101) % 1200;  // wherever it wanders
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << start;
  }
}

TEST(WindowPicture, BandRowsHoldAboutTheBytesAsked) {
  EXPECT_EQ(band_rows(1920, 256 << 10), 34);
  EXPECT_EQ(band_rows(3840, 256 << 10), 17);
  EXPECT_EQ(band_rows(100000, 16), 1);  // never none
  EXPECT_EQ(band_rows(0, 1024), 1);
}

TEST(WindowPicture, TheVeilDarkensAsTheServerDrawsIt) {
  // The X server draws a veil of 0.35 as alpha 89 of 255 and keeps 166/255 of
  // each channel, rounded to the nearest unit.
  std::vector<uint8_t> pixels = {0, 1, 2, 7, 255, 128, 127, 0, 200, 3, 100, 255};
  lay_veil(pixels, 0.35);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 1, 1, 255, 166, 83, 83, 255, 130, 2, 65, 255}));
  std::vector<uint8_t> none = {10, 20, 30, 0};
  lay_veil(none, 0);
  EXPECT_EQ(none, (std::vector<uint8_t>{10, 20, 30, 255}));
}

TEST(WindowPicture, ServerPixelsBecomeOpaqueRgba) {
  std::vector<uint8_t> pixels = {1, 2, 3, 0, 10, 20, 30, 99};
  bgrx_to_rgba(pixels);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 255, 30, 20, 10, 255}));
}

// What a page asks of the picture its window shares comes from the page's
// script: only whole bytes that are all there are copied.
TEST(SharedPicture, APageReadsOnlyWholeBytesThatAreThere) {
  const std::vector<uint8_t> picture = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    double offset;
    size_t length;
    bool read;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{{0, 8, true},
                                         {4, 4, true},
                                         {8, 0, true},
                                         {5, 4, false},
                                         {9, 0, false},
                                         {-1, 1, false},
                                         {1.5, 1, false},
                                         {nan, 1, false},
                                         {inf, 0, false},
                                         {1e300, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.length << " bytes");
    std::vector<uint8_t> out(c.length, 0xAA);
    EXPECT_EQ(read_picture(picture, out, c.offset), c.read);
    if (c.read)
      EXPECT_TRUE(
          std::equal(out.begin(), out.end(), picture.begin() + static_cast<long>(c.offset)));
    else
      EXPECT_TRUE(std::ranges::all_of(out, [](uint8_t b) { return b == 0xAA; }));
  }
}

}  // namespace
}  // namespace qv::fw
