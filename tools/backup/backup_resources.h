#pragma once
// Ids of the backup program's dialogs, controls, strings, icon, timers and messages.

#include "platform/ui/win_types.h"

namespace backup::res {

inline constexpr UINT kAboutDialog = 100;
inline constexpr UINT kMainDialog = 102;
inline constexpr UINT kIcon = 128;
inline constexpr UINT kLoginDialog = 129;
inline constexpr UINT kWaitDialog = 133;

// Main window.
inline constexpr UINT kBackup = 1;  // IDOK
inline constexpr UINT kClose = 2;   // IDCANCEL
inline constexpr UINT kTree = 1001;
inline constexpr UINT kDate = 1004;
inline constexpr UINT kFromTime = 1005;
inline constexpr UINT kToTime = 1007;
inline constexpr UINT kFolder = 1009;
inline constexpr UINT kBrowse = 1013;
inline constexpr UINT kProgress = 1014;
inline constexpr UINT kViewLog = 1015;
inline constexpr UINT kLogin = 1016;
inline constexpr UINT kLogLine = 1020;
inline constexpr UINT kAboutCommand = 16;  // system menu items 16 to 31

// Login dialog.
inline constexpr UINT kTypeLabel = 1009;
inline constexpr UINT kTypeList = 1010;
inline constexpr UINT kUserEdit = 1013;
inline constexpr UINT kPasswordEdit = 1014;
inline constexpr UINT kLoginOk = 1016;
inline constexpr UINT kLoginCancel = 1017;
inline constexpr UINT kAddressEdit = 1021;
inline constexpr UINT kPortEdit = 1022;
inline constexpr UINT kLanguageLabel = 1038;
inline constexpr UINT kLanguageList = 1039;

// Timers.
inline constexpr UINT_PTR kProgressTimer = 10001;
inline constexpr UINT_PTR kWaitTimer = 20100;

// Messages.
inline constexpr UINT WM_BACKUP_WAIT = 15000;
// A second copy asked this one to come to the front.
inline constexpr UINT WM_BACKUP_RAISE = 15001;
// The login of the command line, once the window is up.
inline constexpr UINT WM_BACKUP_LOGIN = 15002;

// Registers every template and the icon once.
void RegisterBackupResources();

}  // namespace backup::res
