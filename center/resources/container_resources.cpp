/*
 * Registers with the platform UI registry the dialog templates and pane menus of the live,
 * single-device and own split views, plus the prompt, add-group, about and login dialogs. This
 * happens once per process. Each template gives an id, caption, size, window style and a list of
 * controls with rectangles and styles. Each menu holds one popup whose items carry the command ids
 * from the header.
 */
#include "center/resources/container_resources.h"

#include <mutex>

#include "platform/ui/menu.h"
#include "platform/ui/resources.h"

namespace center::res {

using platform::ui::ControlKind;

namespace {

// Shared by the label controls that have no constant of their own. Because several controls carry
// it, it cannot be used to find any one of them.
constexpr UINT kNoId = 0xFFFF;

void RegisterAll() {
  // The live view is a borderless child; its video area is moved to the view rectangle.
  platform::ui::RegisterDialog(
      {kBriefModelDialog, "", {704, 576}, WS_CHILD | WS_VISIBLE,
       {{kVideoArea, ControlKind::Custom, {0, 0, 704, 576}, "", WS_VISIBLE}}});
  // A single popup holding the live view's four commands; the single-device menu below has the
  // same four in another order, plus a return item.
  platform::ui::RegisterMenu({kPaneMenu,
                              {{0,
                                "pane",
                                MF_POPUP,
                                {{kCmdSnapshot, "快照", 0, {}},
                                 {kCmdRecord, "录像", 0, {}},
                                 {kCmdFullScreen, "全屏", 0, {}},
                                 {kCmdListen, "监听", 0, {}}}}}});

  // The single-device view and the own split view: borderless children like the live view.
  platform::ui::RegisterDialog(
      {kSubDisplayDialog, "", {704, 576}, WS_CHILD,
       {{kSubVideoArea, ControlKind::Custom, {0, 0, 704, 576}, "", WS_VISIBLE}}});
  // The command ids here are the single-device ones, distinct from the live view's, so each view
  // can tell its own menu's commands apart.
  platform::ui::RegisterMenu({kSubPaneMenu,
                              {{0,
                                "pane",
                                MF_POPUP,
                                {{kCmdSubRecord, "录像", 0, {}},
                                 {kCmdSubSnapshot, "快照", 0, {}},
                                 {kCmdSubFullScreen, "全屏", 0, {}},
                                 {kCmdSubListen, "监听", 0, {}},
                                 {kCmdSubReturn, "返回", 0, {}}}}}});
  // The same size and single video control as the live view, reusing kVideoArea. The single-device
  // template differs in lacking WS_VISIBLE, so that view starts hidden.
  platform::ui::RegisterDialog(
      {kOwnSplitDialog, "", {704, 576}, WS_CHILD | WS_VISIBLE,
       {{kVideoArea, ControlKind::Custom, {0, 0, 704, 576}, "", WS_VISIBLE}}});

  // Stacks a message line, a countdown line and one default button. It has WS_CAPTION but no
  // WS_SYSMENU, so the caption shows no close box.
  platform::ui::RegisterDialog(
      {kPromptDialog, "提示", {240, 110}, WS_POPUP | WS_CAPTION,
       {{kPromptText, ControlKind::Static, {10, 12, 230, 36}, "", SS_CENTER},
        {kPromptCountdown, ControlKind::Static, {10, 40, 230, 60}, "", SS_CENTER},
        {kPromptOk, ControlKind::DefPushButton, {85, 72, 155, 98}, "确定", WS_TABSTOP}}});

  platform::ui::RegisterDialog(
      {kAddGroupDialog, "添加组", {280, 100}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kNoId, ControlKind::Static, {10, 16, 80, 38}, "组名称:", 0},
        {kGroupNameEdit, ControlKind::Edit, {85, 14, 270, 38}, "", WS_TABSTOP | ES_AUTOHSCROLL},
        {kGroupAdd, ControlKind::DefPushButton, {60, 60, 130, 86}, "添加", WS_TABSTOP},
        {kGroupCancel, ControlKind::PushButton, {150, 60, 220, 86}, "取消", WS_TABSTOP}}});

  // The button uses IDOK, so the standard dialog handling closes the box.
  platform::ui::RegisterDialog(
      {kAboutDialog, "关于 Center", {300, 110}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kNoId, ControlKind::Static, {20, 16, 280, 38}, "Center 1.0 版", 0},
        {kNoId, ControlKind::Static, {20, 42, 280, 64}, "网络视频监控客户端", 0},
        {IDOK, ControlKind::DefPushButton, {200, 74, 280, 100}, "确定", WS_TABSTOP}}});

  // ES_PASSWORD masks the typed password. IDOK and IDCANCEL let the standard dialog handling end
  // the dialog.
  platform::ui::RegisterDialog(
      {kLoginDialog, "登录", {260, 130}, WS_POPUP | WS_CAPTION | WS_SYSMENU,
       {{kNoId, ControlKind::Static, {16, 18, 80, 40}, "用户名:", 0},
        {kLoginUserEdit, ControlKind::Edit, {85, 16, 240, 40}, "", WS_TABSTOP | ES_AUTOHSCROLL},
        {kNoId, ControlKind::Static, {16, 52, 80, 74}, "密码:", 0},
        {kLoginPasswordEdit, ControlKind::Edit, {85, 50, 240, 74}, "",
         WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD},
        {IDOK, ControlKind::DefPushButton, {50, 92, 120, 118}, "确定", WS_TABSTOP},
        {IDCANCEL, ControlKind::PushButton, {140, 92, 210, 118}, "取消", WS_TABSTOP}}});
}

}  // namespace

// call_once makes both later and concurrent calls return only after the single registration has
// finished.
void RegisterContainerResources() {
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace center::res
