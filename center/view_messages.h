#pragma once
// Window messages between Center's windows, shared by the views and the main window.

#include "platform/ui/win_types.h"

namespace center {

// Single-device view to the main window: back to the own split view (lParam the session).
inline constexpr UINT WM_VIEW_BACK_TO_SPLIT = 10002;
// A view left (10003) or entered (10004) full screen: the main window shows or hides its controls.
inline constexpr UINT WM_VIEW_LEFT_FULL_SCREEN = 10003;
inline constexpr UINT WM_VIEW_ENTERED_FULL_SCREEN = 10004;
// Settings dialog to the main window: hide the settings dialog.
inline constexpr UINT WM_HIDE_SETTINGS = 10007;
// A P2P device's login finished: its channel table has arrived (sent by the device's thread).
inline constexpr UINT WM_P2P_DEVICE_LOGIN = 10008;

}  // namespace center
