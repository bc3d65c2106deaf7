/*
 * A child window that draws through a painter callback and passes its mouse messages on to its
 * parent, with the point moved into the parent's client coordinates.
 */
#include "browsercontrol/screen_area.h"

namespace vantor {

void CScreenArea::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (painter_) painter_(dc, client);
}

// Returning TRUE reports the background as erased, so nothing is cleared before OnPaint. Without a
// painter, the area is not drawn at all.
BOOL CScreenArea::OnEraseBkgnd(CDC*) { return TRUE; }

void CScreenArea::Forward(UINT message, UINT flags, CPoint point) {
  CWnd* parent = GetParent();
  if (parent == nullptr) return;
  ClientToScreen(&point);
  parent->ScreenToClient(&point);
  // Each coordinate is masked to 16 bits, so a point left of or above the parent packs as a
  // two's-complement word: -3 becomes 0xFFFD.
  parent->SendMessage(message, flags,
                      MAKELPARAM(static_cast<unsigned>(point.x) & 0xFFFF, static_cast<unsigned>(point.y) & 0xFFFF));
}

void CScreenArea::OnLButtonDown(UINT flags, CPoint point) { Forward(WM_LBUTTONDOWN, flags, point); }
void CScreenArea::OnLButtonUp(UINT flags, CPoint point) { Forward(WM_LBUTTONUP, flags, point); }
void CScreenArea::OnLButtonDblClk(UINT flags, CPoint point) { Forward(WM_LBUTTONDBLCLK, flags, point); }
void CScreenArea::OnRButtonDown(UINT flags, CPoint point) { Forward(WM_RBUTTONDOWN, flags, point); }
void CScreenArea::OnMouseMove(UINT flags, CPoint point) { Forward(WM_MOUSEMOVE, flags, point); }

}  // namespace vantor
