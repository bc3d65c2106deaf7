#pragma once
// A static text drawn straight over its parent's background.

#include "platform/ui/controls.h"

namespace center {

// When its parent leaves the colours to it, it draws black text with no background of its own;
// a parent that sets the colours itself (the main window's clock) keeps its say.
class CTransparentStatic : public CStatic {
 protected:
  HBRUSH CtlColor(CDC* dc, UINT ctlColor) override;
};

}  // namespace center
