/*
 * Geometry of a square grid numbered row by row. Layout codes map to row and column counts,
 * FitsInGrid and GroupScreens check and list a group's screens from its master, and the rectangle
 * and hit-test helpers turn screens into pixel cells and points back into screens.
 */
#include "center/tvwall/tv_layout.h"

#include <algorithm>

namespace center::tvwall {

int ClampGridSide(int side) { return std::clamp(side, kMinGridSide, kMaxGridSide); }

bool IsLayoutCode(int code) { return code >= kLayout1x1 && code <= kLayout3x3; }

int LayoutRows(int code) {
  switch (code) {
    case kLayout2x1:
    case kLayout2x2: return 2;
    case kLayout3x3: return 3;
    default: return 1;
  }
}

int LayoutColumns(int code) {
  switch (code) {
    case kLayout1x2:
    case kLayout2x2: return 2;
    case kLayout3x3: return 3;
    default: return 1;
  }
}

bool FitsInGrid(int code, int screen, int side) {
  if (side < 1 || screen < 0 || screen >= side * side) return false;
  const int extra_rows = LayoutRows(code) - 1;
  const int extra_columns = LayoutColumns(code) - 1;
  // For example, a 1 x 2 at screen 2 on side 3 gives 2 % 3 + 1 = 3, not below 3, so it does not
  // fit. A 2 x 2 at 4 gives 4 + 3 = 7 < 9 and 1 + 1 = 2 < 3, so it fits.
  return screen + extra_rows * side < side * side && screen % side + extra_columns < side;
}

std::vector<int> GroupScreens(int code, int master, int side) {
  std::vector<int> screens;
  if (!FitsInGrid(code, master, side)) return screens;
  for (int row = 0; row < LayoutRows(code); ++row) {
    for (int column = 0; column < LayoutColumns(code); ++column) {
      screens.push_back(master + row * side + column);
    }
  }
  return screens;
}

CRect ScreenRect(const CRect& area, int screen, int side) {
  // Integer division leaves any remainder pixels at the right and bottom outside every cell.
  const int w = area.Width() / side;
  const int h = area.Height() / side;
  const int left = area.left + (screen % side) * w;
  const int top = area.top + (screen / side) * h;
  return CRect(left, top, left + w, top + h);
}

CRect GroupRect(const CRect& area, int code, int master, int side) {
  CRect rect = ScreenRect(area, master, side);
  rect.right = rect.left + rect.Width() * LayoutColumns(code);
  rect.bottom = rect.top + rect.Height() * LayoutRows(code);
  return rect;
}

int HitTestScreen(const CRect& area, CPoint point, int side) {
  const int w = area.Width() / side;
  const int h = area.Height() / side;
  if (w <= 0 || h <= 0) return -1;
  const int dx = point.x - area.left;
  const int dy = point.y - area.top;
  // A point on the area's top or left edge, or past the last whole cell, is outside.
  if (dx <= 0 || dy <= 0 || dx >= w * side || dy >= h * side) return -1;
  // With 100-pixel cells, dx = 100 lies on the line between columns 0 and 1 and hits nothing.
  if (dx % w == 0 || dy % h == 0) return -1;
  return (dy / h) * side + dx / w;
}

int HitTestWindow(const CRect& group, CPoint point) {
  const CPoint middle = group.CenterPoint();
  if (point.x == middle.x || point.y == middle.y) return 0;
  return (point.x > middle.x ? 1 : 0) + 2 * (point.y > middle.y ? 1 : 0);
}

}  // namespace center::tvwall
