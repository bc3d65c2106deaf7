#include "center/mainwin/main_layout.h"

#include <algorithm>

namespace center {
namespace {

constexpr int kWideFrom = 1400;
constexpr int kPtzRowFromBottom = 55;
constexpr int kPtzLabelSpacing = 18;
// Room on each side of the clock's texts, so no glyph touches its control's edge.
constexpr int kClockMargin = 2;
// The narrow layout's clock runs from the panel's left edge (W - 192) to W - 2.
constexpr int kNarrowClockRoom = 190;
constexpr int kSmallestClockFont = 10;

struct Gaps {
  int bottom;
  int ptz;
};

Gaps GapsFor(int w) {
  if (w < kWideFrom) {
    if (w == 1280) return {3, 15};
    if (w >= 1281 && w <= 1360) return {20, 45};
    if (w >= 1361) return {35, 65};
    return {5, 10};
  }
  if (w < 1600) return {3, 4};
  if (w < 1920) return {35, 65};
  return {60, 85};
}

class Placer {
 public:
  Placer(const MainLayoutInput& in, MainLayout& out) : in_(in), out_(out) {}

  SIZE Size(UINT id) const {
    const auto it = in_.template_sizes.find(id);
    return it == in_.template_sizes.end() ? SIZE{0, 0} : it->second;
  }
  RECT& At(UINT id, int left, int top, int width, int height) {
    return out_.controls[id] = RECT{left, top, left + width, top + height};
  }
  RECT& TopRight(UINT id, int right, int top) {
    const SIZE s = Size(id);
    return At(id, right - s.cx, top, s.cx, s.cy);
  }
  RECT& BottomRight(UINT id, int right, int bottom) {
    const SIZE s = Size(id);
    return At(id, right - s.cx, bottom - s.cy, s.cx, s.cy);
  }
  RECT& TopLeft(UINT id, int left, int top) {
    const SIZE s = Size(id);
    return At(id, left, top, s.cx, s.cy);
  }
  // A row of buttons sharing a bottom edge, from `left`, `spacing` pixels apart.
  int Row(std::initializer_list<UINT> ids, int left, int bottom, int spacing) {
    for (UINT id : ids) {
      const SIZE s = Size(id);
      At(id, left, bottom - s.cy, s.cx, s.cy);
      left += s.cx + spacing;
    }
    return left - spacing;
  }

 private:
  const MainLayoutInput& in_;
  MainLayout& out_;
};

}  // namespace

MainLayout ComputeMainLayout(const MainLayoutInput& in) {
  const int w = in.screen_width;
  const int h = in.screen_height;
  MainLayout out;
  Placer p(in, out);
  out.wide = w >= kWideFrom;
  const Gaps gaps = GapsFor(w);
  out.bottom_gap = gaps.bottom;
  out.ptz_gap = gaps.ptz;
  out.clock_font_height = (w == 1024 && h == 768) ? 18 : 22;
  SIZE date = p.Size(kDateTextId);
  SIZE time = p.Size(kTimeTextId);
  if (in.measure_clock) {
    ClockExtents text = in.measure_clock(out.clock_font_height);
    // The narrow layout keeps the clock in the right-hand column: a face wider than the one
    // the window was drawn for gets a smaller size rather than a cut-off date.
    while (!out.wide && out.clock_font_height > kSmallestClockFont &&
           text.date.cx + text.time.cx + 4 * kClockMargin > kNarrowClockRoom) {
      text = in.measure_clock(--out.clock_font_height);
    }
    date = SIZE{text.date.cx + 2 * kClockMargin, std::max(date.cy, text.date.cy)};
    time = SIZE{text.time.cx + 2 * kClockMargin, std::max(time.cy, text.time.cy)};
  }
  out.logo_top = out.wide ? 85 : 65;
  out.video = RECT{0, 0, w - kRightColumn, h - kBottomBand};
  out.controls[kVideoAreaId] = out.video;

  p.TopRight(kExitButtonId, w - 2, 4);
  p.TopRight(kMinimiseButtonId, w - 61, 4);

  const SIZE tree = p.Size(kTreeId);
  const int tree_width = tree.cx - 15;
  if (out.wide) {
    p.At(kTreeId, w - 1 - tree_width, 200, tree_width, h - 450);
  } else {
    p.At(kTreeId, w - 1 - tree_width, 150, tree_width, 200);
  }

  // The panel is at least as large as the texts over it.
  SIZE panel = p.Size(kClockPanelId);
  panel.cy = std::max(panel.cy, date.cy + 2);
  RECT date_rect{};
  if (out.wide) {
    const int width = std::max(panel.cx - 100, 22 + date.cx + time.cx + 2);
    const RECT panel_rect = p.At(kClockPanelId, out.bottom_gap, h - 48, width, panel.cy);
    date_rect = p.At(kDateTextId, panel_rect.left + 22, panel_rect.top + 2, date.cx, date.cy);
  } else {
    const RECT panel_rect = p.At(kClockPanelId, w - 192, h - 202 - panel.cy, panel.cx, panel.cy);
    date_rect = p.At(kDateTextId, panel_rect.left, panel_rect.top + 1, date.cx, date.cy);
  }
  const RECT time_rect = p.At(kTimeTextId, date_rect.right, date_rect.top, time.cx, time.cy);

  const std::initializer_list<UINT> bottom_row = {kTvWallButtonId, kRollingButtonId,
                                                  kSettingsButtonId, kSplitButtonId,
                                                  kFullScreenButtonId};
  const int row_right = out.wide ? p.Row(bottom_row, time_rect.right + out.bottom_gap, h - 5, 5)
                                 : p.Row(bottom_row, out.bottom_gap + 10, h - 5, 2);

  // Each PTZ pair sits at the two ends of its label.
  const int top = h - kPtzRowFromBottom;
  int x = row_right + out.ptz_gap;
  out.ptz_label_x = x;
  const struct {
    SIZE label;
    UINT left_id;
    UINT right_id;
  } pairs[] = {{in.zoom_label, kPtzTeleId, kPtzWideId},
               {in.iris_label, kPtzOpenId, kPtzCloseId},
               {in.focus_label, kPtzFarId, kPtzNearId}};
  for (const auto& pair : pairs) {
    p.TopLeft(pair.left_id, x, top);
    p.TopRight(pair.right_id, x + pair.label.cx, top);
    x += pair.label.cx + kPtzLabelSpacing;
  }

  p.BottomRight(kPtzUpId, w - 44, h - 138);
  p.BottomRight(kPtzLeftId, w - 139, h - 46);
  p.BottomRight(kPtzRightId, w - 2, h - 46);
  p.BottomRight(kPtzDownId, w - 44, h - 2);
  p.BottomRight(kPtzToggleId, w - 47, h - 46);
  return out;
}

}  // namespace center
