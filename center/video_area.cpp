#include "center/video_area.h"

#include <atomic>

#include <QImage>

namespace center {

// The retained picture: presents land in the image under its own lock and only ask the window
// for a repaint, which is safe from any thread and dropped once the window is gone.
class CVideoArea::RetainedPicture : public platform::gfx::ImagePresentTarget {
 public:
  RetainedPicture() : ImagePresentTarget({1, 1}) {}
  void Attach(HWND hwnd) { hwnd_.store(hwnd); }
  using ImagePresentTarget::Snapshot;

 protected:
  void Changed(const platform::gfx::Rect& area) override {
    const HWND hwnd = hwnd_.load();
    if (hwnd == nullptr) return;
    const RECT r{area.left, area.top, area.right, area.bottom};
    ::InvalidateRect(hwnd, &r, FALSE);
  }

 private:
  std::atomic<HWND> hwnd_{nullptr};
};

CVideoArea::CVideoArea() : target_(std::make_unique<RetainedPicture>()) {}

CVideoArea::~CVideoArea() { target_->Attach(nullptr); }

platform::gfx::PresentTarget* CVideoArea::Target() {
  if (m_hWnd != nullptr) {
    target_->Attach(m_hWnd);
    CRect client;
    GetClientRect(&client);
    if (!client.IsRectEmpty()) target_->Resize({client.Width(), client.Height()});
  }
  return target_.get();
}

void CVideoArea::OnPaint() {
  CPaintDC dc(this);
  const QImage picture = target_->Snapshot().convertToFormat(QImage::Format_RGB32);
  if (!picture.isNull()) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = picture.width();
    info.bmiHeader.biHeight = -picture.height();  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc.StretchDIBits(0, 0, picture.width(), picture.height(), 0, 0, picture.width(),
                     picture.height(), picture.constBits(), &info, DIB_RGB_COLORS, SRCCOPY);
  }
  if (overlay_) overlay_(dc);
}

BOOL CVideoArea::OnEraseBkgnd(CDC*) { return TRUE; }

void CVideoArea::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (cx > 0 && cy > 0) target_->Resize({cx, cy});
}

void CVideoArea::Forward(UINT message, UINT flags, CPoint point) {
  CWnd* parent = GetParent();
  if (parent == nullptr) return;
  ClientToScreen(&point);
  parent->ScreenToClient(&point);
  parent->SendMessage(message, flags, MAKELPARAM(static_cast<unsigned>(point.x) & 0xFFFF,
                                                 static_cast<unsigned>(point.y) & 0xFFFF));
}

void CVideoArea::OnLButtonDown(UINT flags, CPoint point) {
  Forward(WM_LBUTTONDOWN, flags, point);
}
void CVideoArea::OnLButtonDblClk(UINT flags, CPoint point) {
  Forward(WM_LBUTTONDBLCLK, flags, point);
}
void CVideoArea::OnRButtonDown(UINT flags, CPoint point) {
  Forward(WM_RBUTTONDOWN, flags, point);
}

void CVideoArea::OnDestroy() {
  target_->Attach(nullptr);
  CWnd::OnDestroy();
}

}  // namespace center
