#pragma once

#include <functional>
#include <map>

#include "platform/ui/win_types.h"

namespace center {

// Control ids of the main window that the layout places.
enum MainControl : UINT {
  kTreeId = 1000,
  kVideoAreaId = 1001,
  kSplitButtonId = 1012,
  kFullScreenButtonId = 1013,
  kPtzUpId = 1021,
  kPtzRightId = 1022,
  kPtzLeftId = 1023,
  kPtzDownId = 1024,
  kPtzWideId = 1025,
  kPtzOpenId = 1026,
  kPtzCloseId = 1027,
  kPtzNearId = 1028,
  kPtzFarId = 1029,
  kPtzTeleId = 1030,
  kExitButtonId = 1032,
  kMinimiseButtonId = 1095,
  kTimeTextId = 1097,
  kClockPanelId = 1109,
  kDateTextId = 1110,
  kClockBackId = 1111,
  kRollingButtonId = 1112,
  kSettingsButtonId = 1129,
  kTvWallButtonId = 1172,
  kPtzToggleId = 1190,
};

// Bitmap ids of the three PTZ pair labels and the corner picture.
inline constexpr UINT kZoomLabelBitmap = 608;
inline constexpr UINT kIrisLabelBitmap = 616;
inline constexpr UINT kFocusLabelBitmap = 610;
inline constexpr UINT kCornerBitmap = 619;

// The width of the right-hand column and the height of the bottom band around the video area.
inline constexpr int kRightColumn = 196;
inline constexpr int kBottomBand = 66;

// The extents of the widest date and time the clock shows, in its font at a pixel height.
struct ClockExtents {
  SIZE date{};
  SIZE time{};
};

struct MainLayoutInput {
  int screen_width = 0;
  int screen_height = 0;
  std::map<UINT, SIZE> template_sizes;  // the controls' sizes in the dialog template
  SIZE zoom_label{}, iris_label{}, focus_label{};
  // Measures the clock's texts in the face the system really uses for the clock font; without
  // it the date and time controls keep their template sizes.
  std::function<ClockExtents(int font_height)> measure_clock;
};

struct MainLayout {
  bool wide = false;
  int bottom_gap = 5;
  int ptz_gap = 10;
  int clock_font_height = 22;  // lowered when the clock would not fit its column otherwise
  int logo_top = 65;
  int ptz_label_x = 0;  // left edge of the first PTZ label; the labels sit at y = H - 55
  RECT video{};
  std::map<UINT, RECT> controls;  // every placed control
};

// Places the main window's controls for a screen size: the narrow layout below 1400 pixels,
// the wide one from there, with gaps that depend on the width. The date and time controls take
// the size of their text in the clock font, so the whole date and time always show.
MainLayout ComputeMainLayout(const MainLayoutInput& input);

}  // namespace center
