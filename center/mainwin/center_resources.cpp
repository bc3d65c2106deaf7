#include "center/mainwin/center_resources.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "center/mainwin/main_layout.h"
#include "center/mainwin/tree_item_data.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace center {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

ControlTemplate Button(UINT id, int w, int h) {
  return {id, ControlKind::PushButton, RECT{0, 0, w, h}, "", kChild | BS_OWNERDRAW};
}

void RegisterTemplate() {
  std::vector<ControlTemplate> controls = {
      {kVideoAreaId, ControlKind::Static, RECT{0, 0, 828, 702}, "", kChild},
      {kClockBackId, ControlKind::Static, RECT{0, 0, 1, 1}, "", WS_CHILD},
      {kClockPanelId, ControlKind::Static, RECT{0, 0, 190, 30}, "", kChild},
      {kDateTextId, ControlKind::Static, RECT{0, 0, 96, 24}, "2000-01-01", kChild},
      {kTimeTextId, ControlKind::Static, RECT{0, 0, 86, 24}, "00:00:00", kChild},
      {kTreeId, ControlKind::TreeView, RECT{0, 0, 210, 400}, "",
       kChild | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS},
  };
  for (UINT id : {kSettingsButtonId, kRollingButtonId, kTvWallButtonId, kSplitButtonId,
                  kFullScreenButtonId}) {
    controls.push_back(Button(id, 48, 26));
  }
  controls.push_back(Button(kMinimiseButtonId, 26, 22));
  controls.push_back(Button(kExitButtonId, 26, 22));
  for (UINT id : {kPtzTeleId, kPtzWideId, kPtzOpenId, kPtzCloseId, kPtzFarId, kPtzNearId}) {
    controls.push_back(Button(id, 22, 22));
  }
  for (UINT id : {kPtzUpId, kPtzDownId, kPtzLeftId, kPtzRightId, kPtzToggleId}) {
    controls.push_back(Button(id, 40, 40));
  }
  platform::ui::RegisterDialog({IDD_CENTER_DIALOG, "Center", SIZE{1024, 768}, WS_POPUP, controls});
}

void RegisterMenus() {
  using Item = platform::ui::MenuItemTemplate;
  platform::ui::RegisterMenu({kMenuPlayback, {Item{0, "", 0, {Item{kCmdPlayback, "回放", 0, {}},
                                                              Item{kCmdStopDevice, "停止", 0, {}}}}}});
  platform::ui::RegisterMenu({kMenuScreen, {Item{0, "", 0, {Item{32782, "全屏", 0, {}}}}}});
  platform::ui::RegisterMenu({kMenuServer, {Item{0, "", 0, {Item{32822, "关闭", 0, {}}}}}});
  std::vector<Item> modes;
  for (UINT id = kCmdSplitFirst + 1; id <= kCmdSplitLast; ++id) {
    const int n = static_cast<int>(id - kCmdSplitFirst + 1);
    static const char* const kNames[] = {"2 x 2", "3 x 3", "4 x 4", "5 x 5",
                                         "6 x 6", "7 x 7", "8 x 8"};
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

// A picture of `w` x `h` drawn pixel by pixel.
template <typename Paint>
std::vector<COLORREF> Draw(int w, int h, Paint paint) {
  std::vector<COLORREF> pixels(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y * w + x)] = paint(x, y);
  }
  return pixels;
}

// A rounded key with a light rim; the corners are the key colour so the background shows.
std::vector<COLORREF> Key(int w, int h, COLORREF face, COLORREF rim) {
  return Draw(w, h, [&](int x, int y) {
    const bool corner = (x < 2 || x >= w - 2) && (y < 2 || y >= h - 2);
    if (corner) return kButtonKeyColour;
    const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
    return edge ? rim : face;
  });
}

// A state icon: a filled disc of one colour on a transparent field.
std::vector<COLORREF> Disc(COLORREF colour) {
  return Draw(16, 16, [&](int x, int y) {
    const int dx = 2 * x - 15;
    const int dy = 2 * y - 15;
    return dx * dx + dy * dy <= 13 * 13 ? colour : RGB(0, 0, 0);
  });
}

void RegisterArt() {
  for (const ButtonArt& art : kButtonArt) {
    const bool cross = art.control >= kPtzUpId && art.control <= kPtzDownId;
    const int w = cross || art.control == kPtzToggleId ? 40 : 48;
    const int h = cross || art.control == kPtzToggleId ? 40 : 26;
    platform::ui::RegisterBitmapPixels(art.normal, w, h, Key(w, h, RGB(58, 64, 72), RGB(120, 200, 210)));
    platform::ui::RegisterBitmapPixels(art.pressed, w, h, Key(w, h, RGB(30, 110, 120), RGB(200, 240, 245)));
  }
  const COLORREF label = RGB(70, 70, 70);
  platform::ui::RegisterBitmapPixels(kZoomLabelBitmap, 90, 22, Draw(90, 22, [&](int, int) { return label; }));
  platform::ui::RegisterBitmapPixels(kIrisLabelBitmap, 90, 22, Draw(90, 22, [&](int, int) { return label; }));
  platform::ui::RegisterBitmapPixels(kFocusLabelBitmap, 90, 22, Draw(90, 22, [&](int, int) { return label; }));
  platform::ui::RegisterBitmapPixels(kCornerBitmap, 186, 126, Draw(186, 126, [](int x, int y) {
    return std::abs(x - 93) + std::abs(y - 63) < 60 ? RGB(48, 48, 52) : RGB(255, 255, 255);
  }));

  const COLORREF icon_colours[] = {RGB(0, 0, 0),     RGB(128, 128, 128), RGB(90, 90, 160),
                                   RGB(110, 110, 110), RGB(60, 200, 90),  RGB(200, 200, 60),
                                   RGB(200, 160, 60), RGB(200, 120, 60), RGB(200, 80, 60),
                                   RGB(60, 160, 200), RGB(60, 120, 200), RGB(70, 140, 255),
                                   RGB(40, 220, 120)};
  for (std::size_t i = 0; i < std::size(kTreeIcons); ++i) {
    platform::ui::RegisterIconPixels(kTreeIcons[i], 16, 16, Disc(icon_colours[i]));
  }
  platform::ui::RegisterIconPixels(IDR_MAINFRAME, 32, 32, Draw(32, 32, [](int x, int y) {
    return (x / 8 + y / 8) % 2 == 0 ? RGB(34, 234, 195) : RGB(34, 34, 34);
  }));
}

}  // namespace

void RegisterCenterResources() {
  RegisterTemplate();
  RegisterMenus();
  RegisterTexts();
  RegisterArt();
}

}  // namespace center
