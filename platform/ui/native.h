#pragma once
// For lower layers that draw into a window themselves (video is presented into a window by
// platform/gfx): the Qt widget behind a window handle. Window thread only; null for a stale
// handle. Window code itself never needs this.

#include "platform/ui/win_types.h"

class CWnd;

class QWidget;

namespace platform::ui {
QWidget* NativeWidget(HWND hwnd);
// Creates the window as a child of a widget that no window of ours shows (a container made by
// a host that embeds our windows), then delivers WM_CREATE; a window that answers -1 is
// destroyed again and FALSE returned.
BOOL CreateInNativeParent(CWnd& wnd, QWidget* parent, DWORD style, const RECT& rect, UINT id);
}  // namespace platform::ui
