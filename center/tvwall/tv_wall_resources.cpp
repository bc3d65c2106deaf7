/*
 * Registers the in-memory templates for the TV wall window, the TV wall settings page and the
 * grid-side menu, once per process. The wall window's template has no controls because it paints
 * everything itself. The settings page puts the preview on the left and its buttons, decoder list,
 * grid-side and search buttons in the right part. Each dialog's constructor calls
 * RegisterTvWallResources, so whichever dialog is built first registers all three templates.
 */
#include "center/tvwall/tv_wall_resources.h"

#include <mutex>

#include "center/tvwall/tv_wall_dlg.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"

namespace center::tvwall {
namespace {

using platform::ui::ControlKind;

// Owner drawing lets the page set cell colours on the list and gives the layout buttons their own
// look.
constexpr DWORD kListStyle =
    WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS;
constexpr DWORD kButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;

void RegisterAll() {
  // The wall draws its screens itself over the whole window.
  platform::ui::RegisterDialog({CTvWallDlg::kDialogId, "", {800, 600}, WS_CHILD, {}});

  // The preview of the grid takes the page's left part; the controls sit in the right 300
  // pixels.
  platform::ui::RegisterDialog(
      {kTvWallSetDialog, "", {570, 440}, WS_CHILD,
       {{kLayoutButton1x1, ControlKind::PushButton, {280, 10, 330, 40}, "1* 1", kButtonStyle},
        {kLayoutButton1x2, ControlKind::PushButton, {336, 10, 386, 40}, "1*2", kButtonStyle},
        {kLayoutButton2x1, ControlKind::PushButton, {392, 10, 442, 40}, "2*1", kButtonStyle},
        {kLayoutButton2x2, ControlKind::PushButton, {448, 10, 498, 40}, "2*2", kButtonStyle},
        {kLayoutButton3x3, ControlKind::PushButton, {504, 10, 554, 40}, "3*3", kButtonStyle},
        {kDecoderList, ControlKind::ListView, {280, 50, 560, 390}, "", kListStyle},
        {kGridSideButton, ControlKind::PushButton, {280, 400, 400, 430}, "模式选择",
         WS_VISIBLE | WS_TABSTOP},
        {kSearchButton, ControlKind::PushButton, {440, 400, 560, 430}, "搜索",
         WS_VISIBLE | WS_TABSTOP}}});

  // The menu holds a single popup with the five grid-side commands; the settings page opens
  // submenu 0 of it.
  platform::ui::RegisterMenu({kTvShowModelMenu,
                              {{0,
                                "TV_SHOWMODEL",
                                0,
                                {{kSide2Command, "4画面", 0, {}},
                                 {kSide3Command, "9画面", 0, {}},
                                 {kSide4Command, "16画面", 0, {}},
                                 {kSide5Command, "25画面", 0, {}},
                                 {kSide6Command, "36画面", 0, {}}}}}});
}

}  // namespace

void RegisterTvWallResources() {
  // call_once registers only on the first call, even when dialogs on different threads race to it.
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace center::tvwall
