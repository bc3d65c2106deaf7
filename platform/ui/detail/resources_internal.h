#pragma once
#include <QImage>

#include "platform/ui/win_types.h"

namespace platform::ui::detail {
QImage FindBitmapImage(UINT id);  // null image when none
QImage FindIconImage(HICON icon);
// Pictures drawn by the layer itself (the suite's art).
void RegisterBitmapImage(UINT id, const QImage& image);
void RegisterIconImage(UINT id, const QImage& image);
}  // namespace platform::ui::detail
