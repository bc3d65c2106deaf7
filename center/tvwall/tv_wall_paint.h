#pragma once
// How the plan looks, shared by the TV wall window and the settings page's preview.

#include <string>

#include "center/tvwall/tv_file.h"
#include "platform/ui/gdi.h"

namespace center::tvwall {

// Colours are COLORREF values (0x00BBGGRR).
inline constexpr COLORREF kWallBackground = 0x0A0A0A;
inline constexpr COLORREF kGridLines = 0xFF0000;
inline constexpr COLORREF kCrossColour = 0xFF4C59;
inline constexpr COLORREF kLabelColour = 0x0000FF;

// The fill colour of a layout code; the background for anything else.
COLORREF LayoutColour(int code);

struct WallPaintStyle {
  bool dotted_grid = false;
  bool show_cameras = true;  // the cameras' addresses and the four-window cross
};

// Fills `area` and draws the grid, every group of the first n x n screens once, and the labels
// of the groups bound to a decoder.
void PaintWall(CDC& dc, const CRect& area, const TvFileImage& image, int side,
               WallPaintStyle style);

// A text at (x, y) in the labels' font and colour; `width` x 20 is the box it is taken to fill.
void DrawLabel(CDC& dc, int x, int y, const std::string& gbk_text);
// The box of a label of `chars` characters: 10 pixels wide each, 20 high.
inline int LabelWidth(std::size_t chars) { return static_cast<int>(chars) * 10; }
inline constexpr int kLabelHeight = 20;

}  // namespace center::tvwall
