#pragma once
// Ids of the playback program's dialogs, controls, menus, bitmaps and messages.

#include "platform/ui/win_types.h"

namespace playback::res {

inline constexpr UINT kMainDialog = 102;
inline constexpr UINT kLoginDialog = 129;
inline constexpr UINT kAboutDialog = 133;
inline constexpr UINT kTimeTipDialog = 228;
inline constexpr UINT kWaitDialog = 229;
inline constexpr UINT kShowModeMenu = 131;
inline constexpr UINT kScreenMenu = 132;
inline constexpr UINT kSocketsFailedString = 103;

// Main window controls.
inline constexpr UINT kCalendar = 1000;
inline constexpr UINT kMonthLabel = 1002;
inline constexpr UINT kPrevMonth = 1003;
inline constexpr UINT kNextMonth = 1004;
inline constexpr UINT kTimeline = 1007;
inline constexpr UINT kLogin = 1008;
inline constexpr UINT kFullScreen = 1018;
inline constexpr UINT kExit = 1023;
inline constexpr UINT kSlow = 1024;
inline constexpr UINT kFast = 1025;
inline constexpr UINT kPlayTime = 1026;
inline constexpr UINT kSpeedLabel = 1027;
inline constexpr UINT kPlayPause = 1028;
inline constexpr UINT kFrame = 1029;
inline constexpr UINT kPhoto = 1030;
inline constexpr UINT kSplit = 1032;
inline constexpr UINT kPrint = 1033;
inline constexpr UINT kTimePicker = 1034;
inline constexpr UINT kJump = 1035;
inline constexpr UINT kMinimise = 1036;
inline constexpr UINT kAbout = 1037;
inline constexpr UINT kSlider = 1040;
inline constexpr UINT kBackup = 1041;

// Login dialog controls.
inline constexpr UINT kTypeLabel = 1009;
inline constexpr UINT kTypeList = 1010;
inline constexpr UINT kUserLabel = 1011;
inline constexpr UINT kPasswordLabel = 1012;
inline constexpr UINT kUserEdit = 1013;
inline constexpr UINT kPasswordEdit = 1014;
inline constexpr UINT kLoginCancel = 1016;
inline constexpr UINT kAutoLogin = 1017;
inline constexpr UINT kAddressLabel = 1019;
inline constexpr UINT kPortLabel = 1020;
inline constexpr UINT kAddressEdit = 1021;
inline constexpr UINT kPortEdit = 1022;
inline constexpr UINT kLanguageLabel = 1038;
inline constexpr UINT kLanguageList = 1039;
inline constexpr UINT kPasswordNote = 1044;

inline constexpr UINT kTipStatic = 1042;

// Commands.
inline constexpr UINT kCmdSplitFirst = 32771;  // 2 x 2; the menu id is 32769 + N
inline constexpr UINT kCmdSplitLast = 32777;   // 8 x 8
inline constexpr UINT kCmdFullScreen = 32778;
inline constexpr UINT kCmdListen = 32779;

// Bitmaps of the buttons: normal, pressed.
inline constexpr UINT kPlayFaces[] = {223, 221};
inline constexpr UINT kPauseFaces[] = {211, 209};

// Messages.
inline constexpr UINT WM_PLAYBACK_WAIT = 21001;
// A second copy asked this one to come to the front.
inline constexpr UINT WM_PLAYBACK_RAISE = 21002;

// Registers every template, menu, string and bitmap once.
void RegisterPlaybackResources();

}  // namespace playback::res

namespace playback::res {
inline constexpr int kButtonSize = 36;
// The normal face of a button; the pressed face is the next id.
constexpr UINT ButtonFace(UINT buttonId) { return 2000 + (buttonId - 1000) * 2; }
}  // namespace playback::res
