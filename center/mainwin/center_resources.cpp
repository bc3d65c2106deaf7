/*
 * Builds the main window's resources in code and registers them with the platform UI layer: the
 * dialog template of controls, the popup menus, the string table, and the drawn art for buttons,
 * PTZ labels, the pad base, tree state icons and the program icon. Each control template sits at
 * the origin, and only its size matters, because ComputeMainLayout places it later. The art step
 * reads the registered template back and runs the layout once to find where the round direction
 * pad's buttons fall, so RegisterTemplate must run before RegisterArt.
 */
#include "center/mainwin/center_resources.h"

#include <vector>

#include "center/mainwin/main_layout.h"
#include "center/mainwin/tree_item_data.h"
#include "platform/ui/art.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace center {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// BS_OWNERDRAW leaves painting to the window, so the caption stays empty and the faces registered
// in RegisterArt give the button its look.
ControlTemplate Button(UINT id, int w, int h) {
  return {id, ControlKind::PushButton, RECT{0, 0, w, h}, "", kChild | BS_OWNERDRAW};
}

void RegisterTemplate() {
  // The clock background has no WS_VISIBLE, so it starts hidden at 1 x 1.
  std::vector<ControlTemplate> controls = {
      {kVideoAreaId, ControlKind::Static, RECT{0, 0, 828, 702}, "", kChild},
      {kClockBackId, ControlKind::Static, RECT{0, 0, 1, 1}, "", WS_CHILD},
      {kClockPanelId, ControlKind::Static, RECT{0, 0, 190, 30}, "", kChild},
      // The window sizes the clock's texts to their font; centred, they keep a margin each side.
      {kDateTextId, ControlKind::Static, RECT{0, 0, 96, 24}, "2000-01-01", kChild | SS_CENTER},
      {kTimeTextId, ControlKind::Static, RECT{0, 0, 86, 24}, "00:00:00", kChild | SS_CENTER},
      {kTreeId, ControlKind::TreeView, RECT{0, 0, 210, 400}, "",
       kChild | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS},
  };
  for (UINT id : {kSettingsButtonId, kRollingButtonId, kTvWallButtonId, kSplitButtonId,
                  kFullScreenButtonId}) {
    controls.push_back(Button(id, 48, 26));
  }
  // The two caption buttons are smaller than the bottom-row buttons (26 x 22 against 48 x 26).
  controls.push_back(Button(kMinimiseButtonId, 26, 22));
  controls.push_back(Button(kExitButtonId, 26, 22));
  // Six square buttons, placed in pairs at the two ends of their label pictures by the layout.
  for (UINT id : {kPtzTeleId, kPtzWideId, kPtzOpenId, kPtzCloseId, kPtzFarId, kPtzNearId}) {
    controls.push_back(Button(id, 22, 22));
  }
  // The direction pad: a round centre button with the four arrows around it, sized so that the
  // window's placement of them (against the screen corner) centres each arrow on the centre.
  controls.push_back(Button(kPtzToggleId, 76, 76));
  // Up and down are wide and flat (82 x 28), while left and right are narrow and tall (29 x 76),
  // so the four arrows together ring the 76 x 76 centre.
  controls.push_back(Button(kPtzUpId, 82, 28));
  controls.push_back(Button(kPtzDownId, 82, 28));
  controls.push_back(Button(kPtzLeftId, 29, 76));
  controls.push_back(Button(kPtzRightId, 29, 76));
  platform::ui::RegisterDialog({IDD_CENTER_DIALOG, "Center", SIZE{1024, 768}, WS_POPUP, controls});
}

void RegisterMenus() {
  using Item = platform::ui::MenuItemTemplate;
  platform::ui::RegisterMenu({kMenuPlayback, {Item{0, "", 0, {Item{kCmdPlayback, "回放", 0, {}},
                                                              Item{kCmdStopDevice, "停止", 0, {}}}}}});
  // The own split view's pane menu (central management mode).
  platform::ui::RegisterMenu({kMenuScreen,
                              {Item{0,
                                    "",
                                    MF_POPUP,
                                    {Item{32782, "快照", 0, {}}, Item{32822, "录像", 0, {}},
                                     Item{32784, "全屏", 0, {}}, Item{32828, "监听", 0, {}}}}}});
  platform::ui::RegisterMenu({kMenuServer, {Item{0, "", 0, {Item{32822, "关闭", 0, {}}}}}});
  std::vector<Item> modes;
  // The loop starts one past kCmdSplitFirst. For id 32810, n = 2 and the item reads "2 x 2"; for
  // kCmdSplitLast 32816, n = 8 and it reads "8 x 8", giving seven items.
  for (UINT id = kCmdSplitFirst + 1; id <= kCmdSplitLast; ++id) {
    const int n = static_cast<int>(id - kCmdSplitFirst + 1);
    static const char* const kNames[] = {"2 x 2", "3 x 3", "4 x 4", "5 x 5",
                                         "6 x 6", "7 x 7", "8 x 8"};
    // n runs from 2 to 8, so n - 2 indexes kNames from 0 to 6.
    modes.push_back(Item{id, kNames[n - 2], 0, {}});
  }
  platform::ui::RegisterMenu({kMenuShowMode, {Item{0, "", 0, modes}}});
  platform::ui::RegisterMenu({kMenuQuit, {Item{0, "", 0, {Item{kCmdAbout, "关于", 0, {}},
                                                          Item{kCmdQuit, "退出", 0, {}}}}}});
}

void RegisterTexts() {
  platform::ui::RegisterStrings({
      {101, "关于 Center(&A)..."}, {106, "失败"}, {107, "退出"},
      {123, "加载树菜单失败！"}, {124, "加载屏幕菜单失败！"}, {127, "加载服务器菜单失败！"},
      {143, "确定要退出程序？"},
  });
}

using platform::ui::art::Backing;
using platform::ui::art::Glyph;
using platform::ui::art::Shape;

constexpr COLORREF kBand = RGB(34, 34, 34);  // the main window's background around the video

// Any control not listed, the pad's toggle among them, gets the pad-centre glyph.
Glyph GlyphOf(UINT control) {
  switch (control) {
    case kSettingsButtonId: return Glyph::kSettings;
    case kRollingButtonId: return Glyph::kRolling;
    case kTvWallButtonId: return Glyph::kTvWall;
    case kMinimiseButtonId: return Glyph::kMinimise;
    case kFullScreenButtonId: return Glyph::kFullScreen;
    case kSplitButtonId: return Glyph::kSplit;
    case kExitButtonId: return Glyph::kClose;
    case kPtzUpId: return Glyph::kUp;
    case kPtzDownId: return Glyph::kDown;
    case kPtzLeftId: return Glyph::kLeft;
    case kPtzRightId: return Glyph::kRight;
    case kPtzTeleId: return Glyph::kZoomOut;  // "变焦短"
    case kPtzWideId: return Glyph::kZoomIn;   // "变焦长"
    case kPtzOpenId: return Glyph::kPlus;     // "光圈大"
    case kPtzCloseId: return Glyph::kMinus;   // "光圈小"
    case kPtzFarId: return Glyph::kPlus;      // "聚焦远"
    case kPtzNearId: return Glyph::kMinus;    // "聚焦近"
    default: return Glyph::kPadCentre;
  }
}

// Controls on the pad (the toggle, or ids from kPtzUpId to kPtzDownId inclusive) get the pad
// colour under them and a round shape instead of the plain default.
bool OnPad(UINT control) {
  return control == kPtzToggleId || (control >= kPtzUpId && control <= kPtzDownId);
}

void RegisterArt() {
  namespace art = platform::ui::art;
  // Reads back the template registered by RegisterTemplate; before that call there is nothing to
  // find.
  const platform::ui::DialogTemplate* tmpl = platform::ui::FindDialog(IDD_CENTER_DIALOG);
  MainLayoutInput in;
  // Every pad placement is measured from the screen's bottom-right corner, so any size gives the
  // same relative geometry; 1280 x 1024 is simply one concrete size.
  in.screen_width = 1280;
  in.screen_height = 1024;
  // The layout receives the template's widths and heights, so it measures the same buttons that
  // are registered here.
  for (const auto& control : tmpl->controls) {
    in.template_sizes[control.id] = SIZE{control.rect.right - control.rect.left,
                                         control.rect.bottom - control.rect.top};
  }
  // The direction pad is placed against the screen's corner at every size, so one placement
  // gives every button's position on the round pad centred on the toggle button.
  const MainLayout placed = ComputeMainLayout(in);
  // At 1280 x 1024 the toggle's 76 x 76 square lands at (1157, 902)-(1233, 978), giving a pad
  // centre of (1195, 940).
  const RECT centre = placed.controls.at(kPtzToggleId);
  const double pad_x = (centre.left + centre.right) / 2.0;
  const double pad_y = (centre.top + centre.bottom) / 2.0;
  // The left arrow's left edge is 1112, so outer = 1195 - 1112 - 1 = 82.
  const double outer = pad_x - placed.controls.at(kPtzLeftId).left - 1;
  // Half the toggle's width plus 14: 38 + 14 = 52, leaving a gap between the centre disc and the
  // arrows' ring.
  const double inner = (centre.right - centre.left) / 2.0 + 14;

  for (const ButtonArt& button : kButtonArt) {
    // at() throws std::out_of_range when a kButtonArt control has no template entry.
    const SIZE size = in.template_sizes.at(button.control);
    Shape shape;
    Backing backing{kButtonKeyColour, kBand};
    if (OnPad(button.control)) {
      backing.under = art::PadColour();
      const RECT at = placed.controls.at(button.control);
      // The ring's centre is given relative to the button's own corner. For the up arrow at (1154,
      // 858), that is (41, 82), with radii 52 and 82.
      shape = button.control == kPtzToggleId
                  ? Shape{Shape::kDisc}
                  : Shape{Shape::kRingPart, pad_x - at.left, pad_y - at.top, inner, outer};
    }
    art::RegisterButtonFaces(button.normal, button.pressed, GlyphOf(button.control),
                             static_cast<int>(size.cx), static_cast<int>(size.cy), shape, backing);
  }
  const Backing white{RGB(255, 255, 255), kBand};
  art::RegisterPairLabel(kZoomLabelBitmap, Glyph::kSearch, "变焦", kPairLabelWidth, 22, white);
  art::RegisterPairLabel(kIrisLabelBitmap, Glyph::kIris, "光圈", kPairLabelWidth, 22, white);
  art::RegisterPairLabel(kFocusLabelBitmap, Glyph::kFocus, "聚焦", kPairLabelWidth, 22, white);
  // The corner picture sits at (W - 192, H - 192) under the pad.
  const int corner = 192;
  // The pad centre relative to the corner picture is (1195 - 1088, 940 - 832) = (107, 108), with
  // radius 82 + 2 = 84.
  art::RegisterPadBase(kCornerBitmap, corner, corner,
                       static_cast<int>(pad_x) - (in.screen_width - corner),
                       static_cast<int>(pad_y) - (in.screen_height - corner),
                       static_cast<int>(outer) + 2, white);

  // The tree shows 152/591 (closed/open device), 626 (open through the relay server), 155/154
  // (closed/open channel), 153 (still opening), 592 (device offline) and 593 (channel lost); the
  // others are drawn for the states they stand for.
  struct StateIcon {
    UINT id;
    Glyph glyph;
    COLORREF colour;
  };
  constexpr COLORREF kIdle = RGB(150, 156, 164);
  constexpr COLORREF kLive = RGB(60, 220, 120);
  constexpr COLORREF kRelayed = RGB(90, 170, 255);
  constexpr COLORREF kWarn = RGB(240, 190, 60);
  constexpr COLORREF kFault = RGB(240, 90, 80);
  const StateIcon icons[] = {
      {228, Glyph::kGroup, kWarn},           {152, Glyph::kDevice, kIdle},
      {153, Glyph::kDevice, kWarn},          {155, Glyph::kChannel, kIdle},
      {154, Glyph::kChannel, kLive},         {590, Glyph::kAlarm, kFault},
      {589, Glyph::kRecord, kFault},         {588, Glyph::kTalk, kLive},
      {587, Glyph::kListen, kLive},          {593, Glyph::kChannelLost, kFault},
      {592, Glyph::kDeviceOffline, kFault},  {626, Glyph::kDevice, kRelayed},
      {591, Glyph::kDevice, kLive},
  };
  // Each tree icon id needs a drawn state here, so both tables must keep the same count.
  static_assert(std::size(icons) == std::size(kTreeIcons));
  for (const StateIcon& icon : icons) art::RegisterStateIcon(icon.id, icon.glyph, icon.colour);
  art::RegisterProgramIcon(IDR_MAINFRAME, Glyph::kChannel);
}

}  // namespace

// RegisterArt reads the template that RegisterTemplate registers, so this order must stay.
void RegisterCenterResources() {
  RegisterTemplate();
  RegisterMenus();
  RegisterTexts();
  RegisterArt();
}

}  // namespace center
