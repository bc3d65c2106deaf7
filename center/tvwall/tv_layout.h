#pragma once
// The geometry of the wall: an n x n grid of screens numbered row by row, and groups of merged
// screens that start at their top-left screen (the master).

#include <vector>

#include "platform/ui/win_types.h"

namespace center::tvwall {

inline constexpr int kNoGroup = 0;
inline constexpr int kLayout1x1 = 10;
inline constexpr int kLayout1x2 = 11;  // two screens side by side
inline constexpr int kLayout2x1 = 12;  // two screens one above the other
inline constexpr int kLayout2x2 = 13;
inline constexpr int kLayout3x3 = 14;

inline constexpr int kMinGridSide = 2;
inline constexpr int kMaxGridSide = 6;

// The grid side wherever it is read from settings: 2..6 (0 would divide by zero, more than 8
// would index past the 64 records).
int ClampGridSide(int side);

bool IsLayoutCode(int code);
// Rows and columns of a group; 1 x 1 for any code that is not a layout.
int LayoutRows(int code);
int LayoutColumns(int code);

// True when a group of `code` starting at `screen` lies inside the n x n grid.
bool FitsInGrid(int code, int screen, int side);
// The screens a group covers, in number order; empty when it does not fit.
std::vector<int> GroupScreens(int code, int master, int side);

// Cell and group rectangles inside an area of `area` size: cells are the area's size divided by
// n (integer division), starting at the area's top-left corner.
CRect ScreenRect(const CRect& area, int screen, int side);
CRect GroupRect(const CRect& area, int code, int master, int side);
// The screen under a point, or -1 outside the grid or on a cell's border.
int HitTestScreen(const CRect& area, CPoint point, int side);
// Window 0 to 3 of a group rectangle: column half + 2 x row half; 0 on a dividing line.
int HitTestWindow(const CRect& group, CPoint point);

}  // namespace center::tvwall
