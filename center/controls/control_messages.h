#pragma once

#include "platform/ui/win_types.h"

namespace center {

// A tree or list control tells its owner an item or row was pressed (lParam the item or row).
inline constexpr UINT WM_TREE_ITEM_CLICK = 2525;

}  // namespace center
