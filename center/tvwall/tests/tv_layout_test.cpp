/*
 * Checks the wall geometry. It covers clamping the grid side and which screens a layout group
 * covers from its master screen, counted row by row. It also covers how pixel points and
 * rectangles map onto screens, groups and the four windows of a group.
 */
#include "center/tvwall/tv_layout.h"

#include <gtest/gtest.h>

namespace center::tvwall {
namespace {

TEST(TvLayout, GridSideIsClampedToTwoToSix) {
  // Sides below 2 become 2 and sides above 6 become 6, including negatives and 1000.
  const std::pair<int, int> cases[] = {{-1, 2}, {0, 2}, {1, 2}, {2, 2}, {4, 4},
                                       {6, 6},  {7, 6}, {9, 6}, {1000, 6}};
  for (auto [in, out] : cases) EXPECT_EQ(ClampGridSide(in), out) << in;
}

// Every layout at every screen of grids 2 to 6, against a placement made cell by cell.
TEST(TvLayout, FitsInGridForEveryGridAndLayout) {
  for (int n = 2; n <= 6; ++n) {
    for (int code = kLayout1x1; code <= kLayout3x3; ++code) {
      // k runs from -1 to n * n, so one index just outside each end is tried.
      for (int k = -1; k <= n * n; ++k) {
        const int rows = LayoutRows(code), columns = LayoutColumns(code);
        // The reference rule: the master lies in the grid. Its row k / n plus the group's rows,
        // and its column k % n plus the group's columns, must stay within n.
        const bool inside = k >= 0 && k < n * n && k / n + rows <= n && k % n + columns <= n;
        EXPECT_EQ(FitsInGrid(code, k, n), inside) << "n " << n << " code " << code << " k " << k;
        EXPECT_EQ(GroupScreens(code, k, n).size(),
                  inside ? static_cast<std::size_t>(rows * columns) : 0u);
      }
    }
  }
}

TEST(TvLayout, GroupsCoverTheirScreens) {
  struct Case {
    int code, master, side;
    std::vector<int> screens;
  };
  const Case cases[] = {
      {kLayout1x1, 0, 2, {0}},
      {kLayout1x2, 2, 2, {2, 3}},
      {kLayout2x1, 1, 2, {1, 3}},
      {kLayout2x2, 4, 3, {4, 5, 7, 8}},
      {kLayout3x3, 5, 4, {5, 6, 7, 9, 10, 11, 13, 14, 15}},
      {kLayout3x3, 6, 4, {}},   // column 2 + 2 is not below 4
      {kLayout3x3, 9, 4, {}},   // 9 + 8 is not below 16
      {kLayout2x2, 35, 6, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupScreens(c.code, c.master, c.side), c.screens);
}

TEST(TvLayout, HitTestScreenLeavesBordersOut) {
  // Each cell's first pixel is border: x 110 between screens 0 and 1, and the area's own left and
  // top edges. The spare column 310 and points outside give -1 as well.
  const CRect area(10, 20, 10 + 301, 20 + 300);  // 301 / 3 = 100: one pixel left over
  struct Case {
    CPoint point;
    int screen;
  };
  const Case cases[] = {
      {{11, 21}, 0},   {{109, 119}, 0}, {{110, 50}, -1}, {{111, 50}, 1},
      {{250, 250}, 8}, {{160, 170}, 4}, {{10, 50}, -1},  {{50, 20}, -1},
      {{310, 50}, -1}, {{311, 50}, -1}, {{50, 320}, -1}, {{5, 5}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTestScreen(area, c.point, 3), c.screen) << c.point.x << "," << c.point.y;
  }
}

TEST(TvLayout, RectanglesOfScreensAndGroups) {
  const CRect area(0, 0, 600, 400);
  // Cell height is 400 / 3 = 133, so the 2x2 group at 4 ends at 3 * 133 = 399, not at 400.
  EXPECT_EQ(ScreenRect(area, 4, 3), CRect(200, 133, 400, 266));
  EXPECT_EQ(GroupRect(area, kLayout2x2, 4, 3), CRect(200, 133, 600, 399));
  EXPECT_EQ(GroupRect(area, kLayout1x2, 0, 2), CRect(0, 0, 600, 200));
  EXPECT_EQ(GroupRect(area, kLayout2x1, 1, 2), CRect(300, 0, 600, 400));
}

TEST(TvLayout, WindowsAreQuartersOfTheGroup) {
  const CRect group(100, 100, 300, 300);
  struct Case {
    CPoint point;
    int window;
  };
  // Points lying on the group's midlines at 200 fall to window 0.
  const Case cases[] = {{{150, 150}, 0}, {{250, 150}, 1}, {{150, 250}, 2},
                        {{250, 250}, 3}, {{200, 250}, 0}, {{250, 200}, 0}};
  for (const Case& c : cases) EXPECT_EQ(HitTestWindow(group, c.point), c.window);
}

}  // namespace
}  // namespace center::tvwall
