#pragma once
// Shared by the tree and list controls.

#include <QColor>
#include <QPainter>
#include <QWidget>

class CWnd;
class CImageList;

namespace platform::ui::detail {
// Fills the view's background, letting the window's WM_ERASEBKGND handler draw it instead.
void EraseItemViewBackground(CWnd* wnd, QWidget* viewport, const QColor& base);
void DrawListImage(QPainter& painter, const CImageList& list, int index, QPoint at);
}  // namespace platform::ui::detail
