#pragma once
// CScreenArea: a window the renderer presents the screens into (the main view's video area, and
// the full-screen window's picture). It has no logic of its own: its painting is its owner's
// (background, screen texts, grid, selection frame, shown wherever no picture was presented), and
// its mouse input goes on to its parent in the parent's coordinates, as a static control's
// clicks reach its dialog.

#include <functional>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

namespace vantor {

class CScreenArea : public CWnd {
 public:
  using Painter = std::function<void(CDC& dc, const CRect& client)>;
  void SetPainter(Painter painter) { painter_ = std::move(painter); }

 protected:
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;

 private:
  void Forward(UINT message, UINT flags, CPoint point);

  Painter painter_;
};

}  // namespace vantor
