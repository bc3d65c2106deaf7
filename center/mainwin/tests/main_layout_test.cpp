/*
 * Runs ComputeMainLayout on inputs built by Template and compares the resulting layout with fixed
 * expected values. A parameterised suite covers ten screen sizes from one table. For each size it
 * checks the wide flag, the gaps, the clock font, the logo top and the main control rectangles.
 * Two more tests pin the PTZ label row and the direction cross at 1024x768. Each test builds its
 * own input, so no state is shared between them.
 */
#include "center/mainwin/main_layout.h"

#include <string>

#include <gtest/gtest.h>

namespace center {
namespace {

// Only the screen size changes between calls; every control id and each of the three PTZ labels
// gets the same fixed width and height, so every expected value below is derived from these sizes.
MainLayoutInput Template(int w, int h) {
  MainLayoutInput in;
  in.screen_width = w;
  in.screen_height = h;
  in.template_sizes = {
      {kTreeId, {210, 400}},          {kClockPanelId, {190, 30}},    {kDateTextId, {90, 20}},
      {kTimeTextId, {80, 20}},        {kExitButtonId, {55, 20}},     {kMinimiseButtonId, {55, 20}},
      {kTvWallButtonId, {50, 24}},    {kRollingButtonId, {50, 24}},  {kSettingsButtonId, {50, 24}},
      {kSplitButtonId, {50, 24}},     {kFullScreenButtonId, {50, 24}},
      {kPtzTeleId, {20, 20}},         {kPtzWideId, {20, 20}},        {kPtzOpenId, {20, 20}},
      {kPtzCloseId, {20, 20}},        {kPtzFarId, {20, 20}},         {kPtzNearId, {20, 20}},
      {kPtzUpId, {40, 40}},           {kPtzDownId, {40, 40}},        {kPtzLeftId, {40, 40}},
      {kPtzRightId, {40, 40}},        {kPtzToggleId, {40, 40}}};
  in.zoom_label = {60, 20};
  in.iris_label = {70, 20};
  in.focus_label = {80, 20};
  return in;
}

// One row per screen. `what` names the generated test, `tree` is a whole rectangle, `panel` and
// `date` are top-left corners, and `first_button_left` is the TV wall button's left edge.
struct LayoutCase {
  const char* what;
  int w, h;
  bool wide;
  int bottom_gap, ptz_gap, font;
  RECT tree;
  POINT panel, date;
  int first_button_left;
  int ptz_label_x;
};

class MainLayoutWidths : public testing::TestWithParam<LayoutCase> {};

// In every row the tree's left edge equals the video's right edge (w - 196) and its right edge is
// w - 1. For example, at 1024 these are 828 and 1023. The time text is expected 90 to the right of
// the date, which is the date's template width.
TEST_P(MainLayoutWidths, PlaceControlsForTheScreen) {
  const LayoutCase& c = GetParam();
  const MainLayout l = ComputeMainLayout(Template(c.w, c.h));
  EXPECT_EQ(l.wide, c.wide);
  EXPECT_EQ(l.bottom_gap, c.bottom_gap);
  EXPECT_EQ(l.ptz_gap, c.ptz_gap);
  EXPECT_EQ(l.clock_font_height, c.font);
  EXPECT_EQ(l.logo_top, c.wide ? 85 : 65);
  const RECT tree = l.controls.at(kTreeId);
  EXPECT_EQ((std::array{tree.left, tree.top, tree.right, tree.bottom}),
            (std::array{c.tree.left, c.tree.top, c.tree.right, c.tree.bottom}));
  EXPECT_EQ(l.controls.at(kClockPanelId).left, c.panel.x);
  EXPECT_EQ(l.controls.at(kClockPanelId).top, c.panel.y);
  EXPECT_EQ(l.controls.at(kDateTextId).left, c.date.x);
  EXPECT_EQ(l.controls.at(kDateTextId).top, c.date.y);
  EXPECT_EQ(l.controls.at(kTimeTextId).left, c.date.x + 90);
  EXPECT_EQ(l.controls.at(kTvWallButtonId).left, c.first_button_left);
  EXPECT_EQ(l.controls.at(kFullScreenButtonId).bottom, c.h - 5);
  EXPECT_EQ(l.ptz_label_x, c.ptz_label_x);
  EXPECT_EQ(l.controls.at(kPtzTeleId).left, c.ptz_label_x);
  EXPECT_EQ(l.controls.at(kPtzTeleId).top, c.h - 55);
  // Video area and corner controls follow the screen edges at every width.
  EXPECT_EQ(l.video.right, c.w - 196);
  EXPECT_EQ(l.video.bottom, c.h - 66);
  EXPECT_EQ(l.controls.at(kExitButtonId).right, c.w - 2);
  EXPECT_EQ(l.controls.at(kMinimiseButtonId).right, c.w - 61);
  EXPECT_EQ(l.controls.at(kPtzDownId).bottom, c.h - 2);
}

// The table switches to wide between 1399 and 1440. Narrow rows keep the tree at 150 to 350 and
// place the panel at (tree.left + 4, h - 232), for example (832, 536) at 1024x768. Wide rows drop
// the tree to 200 to h - 250 and place the panel at (bottom_gap, h - 48), with the date 22 right
// and 2 down of it.
INSTANTIATE_TEST_SUITE_P(
    Screens, MainLayoutWidths,
    testing::Values(
        LayoutCase{"w1024x768", 1024, 768, false, 5, 10, 18, {828, 150, 1023, 350}, {832, 536}, {832, 537}, 15, 283},
        LayoutCase{"w800x600", 800, 600, false, 5, 10, 22, {604, 150, 799, 350}, {608, 368}, {608, 369}, 15, 283},
        LayoutCase{"w1280x1024", 1280, 1024, false, 3, 15, 22, {1084, 150, 1279, 350}, {1088, 792}, {1088, 793}, 13, 286},
        LayoutCase{"w1300x1000", 1300, 1000, false, 20, 45, 22, {1104, 150, 1299, 350}, {1108, 768}, {1108, 769}, 30, 333},
        LayoutCase{"w1366x768", 1366, 768, false, 35, 65, 22, {1170, 150, 1365, 350}, {1174, 536}, {1174, 537}, 45, 368},
        LayoutCase{"w1399x900", 1399, 900, false, 35, 65, 22, {1203, 150, 1398, 350}, {1207, 668}, {1207, 669}, 45, 368},
        LayoutCase{"w1440x900", 1440, 900, true, 3, 4, 22, {1244, 200, 1439, 650}, {3, 852}, {25, 854}, 198, 472},
        LayoutCase{"w1600x900", 1600, 900, true, 35, 65, 22, {1404, 200, 1599, 650}, {35, 852}, {57, 854}, 262, 597},
        LayoutCase{"w1920x1080", 1920, 1080, true, 60, 85, 22, {1724, 200, 1919, 830}, {60, 1032}, {82, 1034}, 312, 667},
        LayoutCase{"w2560x1024", 2560, 1024, true, 60, 85, 22, {2364, 200, 2559, 774}, {60, 976}, {82, 978}, 312, 667}),
    [](const auto& info) { return std::string(info.param.what); });

// Each pair spans exactly its label's width. The zoom label is 60 wide, so 283 becomes 343. Iris
// is 70 wide, so 361 becomes 431. Focus is 80 wide, so 449 becomes 529. Each group starts 18 after
// the previous one ends.
TEST(MainLayout, PtzPairsSitAtTheEndsOfTheirLabels) {
  const MainLayout l = ComputeMainLayout(Template(1024, 768));
  auto left = [&](UINT id) { return l.controls.at(id).left; };
  auto right = [&](UINT id) { return l.controls.at(id).right; };
  EXPECT_EQ(left(kPtzTeleId), 283);
  EXPECT_EQ(right(kPtzWideId), 343);
  EXPECT_EQ(left(kPtzOpenId), 361);
  EXPECT_EQ(right(kPtzCloseId), 431);
  EXPECT_EQ(left(kPtzFarId), 449);
  EXPECT_EQ(right(kPtzNearId), 529);
}

// At 1024x768 the right and down buttons touch the corner margin checked for every width: 1022 is
// w - 2 and 766 is h - 2. Each button keeps its 40-wide template size.
TEST(MainLayout, DirectionCrossHangsFromTheBottomRightCorner) {
  const MainLayout l = ComputeMainLayout(Template(1024, 768));
  struct Corner {
    UINT id;
    int right, bottom;
  };
  for (const Corner& c : {Corner{kPtzUpId, 980, 630}, Corner{kPtzLeftId, 885, 722},
                          Corner{kPtzRightId, 1022, 722}, Corner{kPtzDownId, 980, 766},
                          Corner{kPtzToggleId, 977, 722}}) {
    EXPECT_EQ(l.controls.at(c.id).right, c.right) << c.id;
    EXPECT_EQ(l.controls.at(c.id).bottom, c.bottom) << c.id;
    EXPECT_EQ(l.controls.at(c.id).right - l.controls.at(c.id).left, 40) << c.id;
  }
}

}  // namespace
}  // namespace center
