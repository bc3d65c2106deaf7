#pragma once
// The main view's bitmap buttons and the PTZ buttons that report press and release to it: the
// skin and hold buttons every window program shares, under the names the control uses.

#include "common/controls/skin_buttons.h"

namespace vantor {

// A hold button's press (lParam the command code) and release, sent to its target window.
inline constexpr UINT WM_HOLD_BUTTON_UP = 1324;
inline constexpr UINT WM_HOLD_BUTTON_DOWN = 1325;

// Up, down, focus and disabled bitmaps; the mouse over it takes the focus, so the focus picture
// is its hover look.
using CHoverButton = common::CSkinBitmapButton;

// Sends 1325 with its code when pressed and exactly one 1324 when let go, or when it loses the
// mouse while held, so a PTZ motor it started always stops.
class CHoldButton : public common::CPressHoldButton {
 public:
  CHoldButton() : CPressHoldButton(WM_HOLD_BUTTON_DOWN, WM_HOLD_BUTTON_UP) {}
};

}  // namespace vantor
