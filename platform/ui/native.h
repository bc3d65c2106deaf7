#pragma once
// For lower layers that draw into a window themselves (video is presented into a window by
// platform/gfx): the Qt widget behind a window handle. Window thread only; null for a stale
// handle. Window code itself never needs this.

#include "platform/ui/win_types.h"

class QWidget;

namespace platform::ui {
QWidget* NativeWidget(HWND hwnd);
}  // namespace platform::ui
