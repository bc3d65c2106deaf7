/*
 * Draws a plan onto a device context. PaintWall fills the area, draws the grid, paints each group
 * once as a rectangle in its layout colour, and then labels the groups bound to a decoder. The
 * style decides whether a four-window group gets its cross and whether camera labels are drawn.
 * DrawLabel and LabelWidth also serve callers outside the wall, such as drag feedback, so label
 * boxes are measured the same way everywhere.
 */
#include "center/tvwall/tv_wall_paint.h"

#include <bitset>

#include "center/tvwall/tv_layout.h"
#include "center/tvwall/tv_plan.h"
#include "platform/win/gbk.h"

namespace center::tvwall {
namespace {

using engine::protocol::TextOf;

// Pixel gaps around a group's centre: the cross's vertical arms stop 20 pixels short of it and the
// horizontal arms 90, which leaves room for the labels. A camera label sits 22 pixels below the
// decoder label.
constexpr int kCrossGapY = 20;
constexpr int kCrossGapX = 90;
constexpr int kCameraBelowDecoder = 22;

void DrawGrid(CDC& dc, const CRect& area, int side, bool dotted) {
  CPen pen(dotted ? PS_DOT : PS_SOLID, 1, kGridLines);
  CPen* old = dc.SelectObject(&pen);
  // Cell sizes use integer division, so the lines may stop short of the area's edge: with a width
  // of 803 and side 4, w is 200 and the last line is at left + 800.
  const int w = area.Width() / side;
  const int h = area.Height() / side;
  for (int i = 0; i <= side; ++i) {
    dc.MoveTo(area.left + i * w, area.top);
    dc.LineTo(area.left + i * w, area.top + side * h);
    dc.MoveTo(area.left, area.top + i * h);
    dc.LineTo(area.left + side * w, area.top + i * h);
  }
  // The old pen is selected back before the local pen is destroyed at scope end, because a pen
  // still selected into a DC must not be deleted.
  dc.SelectObject(old);
}

void DrawCross(CDC& dc, const CRect& group) {
  CPen pen(PS_SOLID, 5, kCrossColour);
  CPen* old = dc.SelectObject(&pen);
  const CPoint middle = group.CenterPoint();
  dc.MoveTo(middle.x, group.top);
  dc.LineTo(middle.x, middle.y - kCrossGapY);
  dc.MoveTo(middle.x, middle.y + kCrossGapY);
  dc.LineTo(middle.x, group.bottom);
  dc.MoveTo(group.left, middle.y);
  dc.LineTo(middle.x - kCrossGapX, middle.y);
  dc.MoveTo(middle.x + kCrossGapX, middle.y);
  dc.LineTo(group.right, middle.y);
  dc.SelectObject(old);
}

// Centring uses the estimated label width: 11 characters give 110 pixels, so x is the centre minus
// 55 and y is the centre minus 10 plus dy.
void DrawCentred(CDC& dc, const CRect& group, int dy, std::string_view text) {
  const CPoint middle = group.CenterPoint();
  DrawLabel(dc, middle.x - LabelWidth(text.size()) / 2, middle.y - kLabelHeight / 2 + dy,
            std::string(text));
}

void DrawLabels(CDC& dc, const CRect& group, const TvFileImage& image, int side,
                const TvScreenRecord& r, bool show_cameras) {
  const std::string_view decoder = TextOf(r.decoder_address);
  DrawCentred(dc, group, 0, decoder);
  if (!show_cameras || r.camera_windows < 1) return;
  if (r.decoder_type != kFourWindowDecoder) {
    DrawCentred(dc, group, kCameraBelowDecoder, CameraLabel(image, side, r.cameras[0]));
    return;
  }
  // Windows 0 and 2 are labelled at a quarter of the width and 1 and 3 at three quarters; 0 and 1
  // go in the top half. A group 400 wide at left 0 puts window 1's label at x 240.
  const int w4 = group.Width() / 4;
  const int h4 = group.Height() / 4;
  for (int w = 0; w < kDecoderWindows; ++w) {
    const int x = group.left + (w % 2 == 0 ? w4 : 3 * w4) - 60;
    const int y = group.top + (w < 2 ? h4 : 3 * h4) - 10;
    DrawLabel(dc, x, y, CameraLabel(image, side, r.cameras[static_cast<std::size_t>(w)]));
  }
}

}  // namespace

COLORREF LayoutColour(int code) {
  switch (code) {
    case kLayout1x1: return 0xFFFF00;
    case kLayout1x2: return 0xFF0000;
    case kLayout2x1: return 0x00FF00;
    case kLayout2x2: return 0xFF591A;
    case kLayout3x3: return 0xFF00FF;
    default: return kWallBackground;
  }
}

void DrawLabel(CDC& dc, int x, int y, const std::string& gbk_text) {
  // An empty text creates no font and draws nothing.
  if (gbk_text.empty()) return;
  CFont font;
  font.CreateFont(kLabelHeight, 10, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "");
  CFont* old = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(kLabelColour);
  // Label text is held in GBK and converted to UTF-8 only for output.
  dc.TextOut(x, y, platform::win::GbkToUtf8(gbk_text));
  dc.SelectObject(old);
}

void PaintWall(CDC& dc, const CRect& area, const TvFileImage& image, int side,
               WallPaintStyle style) {
  dc.FillSolidRect(&area, kWallBackground);
  DrawGrid(dc, area, side, style.dotted_grid);
  std::bitset<kTvScreens> drawn;
  // Only the first side x side records belong to the current grid; records past them are never
  // looked at.
  for (int k = 0; k < side * side; ++k) {
    const TvScreenRecord& r = image.screens[static_cast<std::size_t>(k)];
    if (!IsLayoutCode(r.code) || !FitsInGrid(r.code, r.master, side)) continue;
    // Every screen of a group names the same master, so the bitset lets each group be drawn once,
    // from whichever of its screens comes first.
    if (drawn.test(static_cast<std::size_t>(r.master))) continue;
    drawn.set(static_cast<std::size_t>(r.master));
    const TvScreenRecord& master = image.screens[static_cast<std::size_t>(r.master)];
    const CRect group = GroupRect(area, r.code, r.master, side);
    CPen outline(PS_SOLID, 1, LayoutColour(r.code));
    CBrush fill(LayoutColour(r.code));
    CPen* old_pen = dc.SelectObject(&outline);
    CBrush* old_brush = dc.SelectObject(&fill);
    dc.Rectangle(&group);
    dc.SelectObject(old_pen);
    dc.SelectObject(old_brush);
    if (style.show_cameras && master.decoder_type == kFourWindowDecoder) DrawCross(dc, group);
    // The decoder and its cameras live in the master's record, not in the screen that led here.
    if (master.decoder_bound != 0) DrawLabels(dc, group, image, side, master, style.show_cameras);
  }
}

}  // namespace center::tvwall
