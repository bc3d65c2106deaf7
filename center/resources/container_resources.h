#pragma once
// Dialog templates and menus of the live view, the login and the small dialogs, registered once
// at start.

#include "platform/ui/win_types.h"

namespace center::res {

// Live view.
inline constexpr UINT kBriefModelDialog = 600;
inline constexpr UINT kVideoArea = 1146;
inline constexpr UINT kPaneMenu = 601;
inline constexpr UINT kCmdSnapshot = 32824;
inline constexpr UINT kCmdRecord = 32825;
inline constexpr UINT kCmdFullScreen = 32826;
inline constexpr UINT kCmdListen = 32827;

// Single-device view.
inline constexpr UINT kSubDisplayDialog = 596;
inline constexpr UINT kSubVideoArea = 1133;
inline constexpr UINT kSubPaneMenu = 597;
inline constexpr UINT kCmdSubRecord = 32817;
inline constexpr UINT kCmdSubSnapshot = 32818;
inline constexpr UINT kCmdSubFullScreen = 32819;
inline constexpr UINT kCmdSubReturn = 32820;
inline constexpr UINT kCmdSubListen = 32829;

// The main window's own split view (central management mode); its pane menu is the main
// window's screen menu.
inline constexpr UINT kOwnSplitDialog = 599;
inline constexpr UINT kScreenMenu = 131;
inline constexpr UINT kCmdScreenSnapshot = 32782;
inline constexpr UINT kCmdScreenFullScreen = 32784;
inline constexpr UINT kCmdScreenRecord = 32822;
inline constexpr UINT kCmdScreenListen = 32828;

// Notice that closes itself.
inline constexpr UINT kPromptDialog = 225;
inline constexpr UINT kPromptText = 1074;
inline constexpr UINT kPromptCountdown = 1075;
inline constexpr UINT kPromptOk = 1036;

// New device group.
inline constexpr UINT kAddGroupDialog = 595;
inline constexpr UINT kGroupNameEdit = 1126;
inline constexpr UINT kGroupAdd = 1123;
inline constexpr UINT kGroupCancel = 1037;

// About box.
inline constexpr UINT kAboutDialog = 100;

// Application login.
inline constexpr UINT kLoginDialog = 606;
inline constexpr UINT kLoginUserEdit = 1114;
inline constexpr UINT kLoginPasswordEdit = 1115;

// Registers every template above; later calls do nothing.
void RegisterContainerResources();

}  // namespace center::res
