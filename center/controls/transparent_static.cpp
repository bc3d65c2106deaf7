/*
 * Paints black text with a transparent background, returning the stock null brush so no background
 * is filled.
 */
#include "center/controls/transparent_static.h"

#include "platform/ui/gdi.h"

namespace center {

HBRUSH CTransparentStatic::CtlColor(CDC* dc, UINT ctlColor) {
  CStatic::CtlColor(dc, ctlColor);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(0, 0, 0));
  return *static_cast<CBrush*>(static_cast<CGdiObject*>(GetStockObject(NULL_BRUSH)));
}

}  // namespace center
