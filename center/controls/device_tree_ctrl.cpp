/*
 * Tree controls that handle mouse presses themselves: a shared helper selects the hit item and
 * toggles its expansion if it has children. CDeviceTreeCtrl also paints dark, filling its client
 * area on erase and setting every item's text and text background through custom draw.
 */
#include "center/controls/device_tree_ctrl.h"

#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"

namespace center {
namespace {

void SelectAndToggle(CTreeCtrl& tree, HTREEITEM item) {
  tree.Select(item, TVGN_CARET);
  if (tree.ItemHasChildren(item)) tree.Expand(item, TVE_TOGGLE);
}

}  // namespace

void CCameraTreeCtrl::OnLButtonDblClk(UINT flags, CPoint point) {
  if (HTREEITEM item = HitTest(point)) SelectAndToggle(*this, item);
  CTreeCtrl::OnLButtonDblClk(flags, point);
}

CDeviceTreeCtrl::CDeviceTreeCtrl() {
  // Asks for per-item notifications so each item's prepaint can set its colours.
  MapReflectNotify(NM_CUSTOMDRAW, [](NMHDR* header, LRESULT* result) -> BOOL {
    auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
    switch (draw->nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        *result = CDRF_NOTIFYITEMDRAW;
        return TRUE;
      case CDDS_ITEMPREPAINT:
        draw->clrText = kTextColour;
        draw->clrTextBk = RGB(0, 0, 0);
        *result = CDRF_DODEFAULT;
        return TRUE;
      default:
        *result = CDRF_DODEFAULT;
        return TRUE;
    }
  });
}

// The tree's base press handler is not called; the owner gets the hit item, or null for empty
// space, through a synchronous SendMessage.
void CDeviceTreeCtrl::OnLButtonDown(UINT, CPoint point) {
  UINT flags = 0;
  HTREEITEM item = HitTest(point, &flags);
  if (item != nullptr) SelectAndToggle(*this, item);
  ::SendMessage(owner_, WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(item));
}

BOOL CDeviceTreeCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, RGB(0, 0, 0));
  return TRUE;
}

}  // namespace center
