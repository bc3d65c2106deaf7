#pragma once
// The window the live view's renderer draws into. Play threads present into its retained
// picture from any thread; the window only asks for a repaint, and paints the picture (with the
// owner's overlay: grid and selection) on the window thread. Mouse input goes on to the parent
// in the parent's coordinates, as a static control's clicks reach its dialog.

#include <functional>

#include "platform/gfx/image_target.h"
#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

namespace center {

class CVideoArea : public CWnd {
 public:
  CVideoArea();
  ~CVideoArea() override;

  // What the renderer presents into; valid while the window lives.
  platform::gfx::PresentTarget* Target();
  // Drawn over the picture at every paint (client coordinates of this window).
  void SetOverlay(std::function<void(CDC&)> overlay) { overlay_ = std::move(overlay); }

 protected:
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnDestroy() override;

 private:
  class RetainedPicture;
  void Forward(UINT message, UINT flags, CPoint point);

  std::unique_ptr<RetainedPicture> target_;
  std::function<void(CDC&)> overlay_;
};

}  // namespace center
