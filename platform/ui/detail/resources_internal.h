#pragma once
#include <QImage>

#include "platform/ui/win_types.h"

namespace platform::ui::detail {
QImage FindBitmapImage(UINT id);  // null image when none
QImage FindIconImage(HICON icon);
}  // namespace platform::ui::detail
