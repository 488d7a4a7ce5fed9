/*
 * Works out which applications show in an area by going through the stack from the front and
 * keeping the pieces of the area still uncovered. A window that touches a piece is visible there;
 * its rectangle is then cut out before the next window is looked at. The stack must therefore be
 * ordered topmost first.
 */
#include "lib/window_stack.h"

#include <algorithm>

namespace qv {
namespace {

// Rectangles that do not meet give a right edge at or before the left, or a bottom at or above the
// top.
ScreenRect intersection(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// What of `pieces` lies outside `cut`, in at most four rectangles a piece.
std::vector<ScreenRect> subtract(const std::vector<ScreenRect>& pieces, const ScreenRect& cut) {
  std::vector<ScreenRect> left;
  for (const ScreenRect& p : pieces) {
    const ScreenRect common = intersection(p, cut);
    if (common.empty()) {
      left.push_back(p);
      continue;
    }
    // The strips above and below take the full width, the side strips only the common height, so
    // no parts overlap. Cutting 4,4,6,6 (left, top, right, bottom) from 0,0,10,10 leaves areas of
    // 40, 40, 8 and 8, which is 100 less 4.
    const ScreenRect parts[] = {{p.left, p.top, p.right, common.top},
                                {p.left, common.bottom, p.right, p.bottom},
                                {p.left, common.top, common.left, common.bottom},
                                {common.right, common.top, p.right, common.bottom}};
    for (const ScreenRect& part : parts)
      if (!part.empty()) left.push_back(part);
  }
  return left;
}

}  // namespace

std::vector<std::string> app_names_shown_in(const WindowStack& stack, ScreenRect area) {
  std::vector<std::string> names;
  // What of the area no window above has covered yet.
  std::vector<ScreenRect> open;
  if (!area.empty()) open.push_back(area);
  for (const FrozenWindow& window : stack) {
    if (open.empty()) break;
    // The overlay neither adds names nor hides what lies under it.
    if (window.overlay || window.rect.empty()) continue;
    const bool shows = std::ranges::any_of(
        open, [&](const ScreenRect& piece) { return !intersection(piece, window.rect).empty(); });
    if (!shows) continue;
    // The program's own windows add no names but still cover what is behind them. Two windows of
    // one application give its name twice.
    if (!window.own) names.insert(names.end(), window.app_names.begin(), window.app_names.end());
    open = subtract(open, window.rect);
  }
  return names;
}

}  // namespace qv
