#pragma once

namespace qv {

// An area of the overlay page in its CSS pixels, with the size of the page's
// viewport (`screen_width`, `screen_height`).
struct CropParams {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double screen_width = 0;
  double screen_height = 0;
  bool operator==(const CropParams&) const = default;
};

}  // namespace qv
