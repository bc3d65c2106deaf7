#pragma once
// The window the live view's renderer draws into. Play threads present into its retained
// picture from any thread; the picture is shown by an opaque view covering the window, which
// repaints only the presented area (coalesced, on the window thread) with the owner's overlay
// (grid and selection) on top, so presenting never repaints the windows beneath nor allocates
// per frame. Mouse input goes on to the parent in the parent's coordinates, as a static
// control's clicks reach its dialog.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "platform/gfx/image_target.h"
#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

class QPainter;
class QRegion;

namespace center {

class CVideoArea : public CWnd {
 public:
  CVideoArea();
  ~CVideoArea() override;

  // What the renderer presents into; valid while the window lives.
  platform::gfx::PresentTarget* Target();
  // Drawn over the picture at every paint (client coordinates of this window), given the
  // region being painted.
  void SetOverlay(std::function<void(QPainter&, const QRegion&)> overlay) {
    overlay_ = std::move(overlay);
  }
  // Paints of the picture so far (each may show many presents).
  std::uint64_t PictureRepaints() const;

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
  class PictureView;
  void Forward(UINT message, UINT flags, CPoint point);
  void EnsureView();
  void DropView();

  std::unique_ptr<RetainedPicture> target_;
  QPointer<QWidget> view_;  // a child of the window's widget
  std::function<void(QPainter&, const QRegion&)> overlay_;
};

}  // namespace center
