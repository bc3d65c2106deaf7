#include "center/video_area.h"

#include <atomic>
#include <mutex>

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "platform/gfx/repaint_pacer.h"
#include "platform/ui/native.h"

namespace center {

// Covers the window, lets the mouse through, and paints the retained picture with the overlay.
// Opaque: Qt paints nothing beneath it.
class CVideoArea::PictureView : public QWidget {
 public:
  PictureView(QWidget* window, CVideoArea& owner) : QWidget(window), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    show();
  }
  std::uint64_t repaints() const { return repaints_.load(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CVideoArea& owner_;
  std::atomic<std::uint64_t> repaints_{0};
};

// The retained picture: presents land in the image under its own lock, and the view repaints
// the changed area at most once a screen refresh. Dropped once the view is gone.
class CVideoArea::RetainedPicture : public platform::gfx::ImagePresentTarget {
 public:
  RetainedPicture() : ImagePresentTarget({1, 1}) {}
  // Made on the view's thread.
  void Attach(QWidget* view) {
    QPointer<QWidget> guarded(view);
    auto* pacer = view == nullptr ? nullptr
                                  : new platform::gfx::RepaintPacer(
                                        view, [guarded](const QRegion& area) {
                                          if (guarded) guarded->update(area);
                                        });
    std::lock_guard lock(mutex_);
    pacer_ = pacer;
  }
  void Paint(QPainter& painter, const QRegion& area) const { PaintTo(painter, area); }

 protected:
  bool RepaintedElsewhere() const override { return true; }
  void Changed(const platform::gfx::Rect& area) override {
    std::lock_guard lock(mutex_);
    // Asked under the lock: the view is dropped (Attach(nullptr)) before it is deleted.
    if (pacer_ != nullptr) pacer_->Changed(area);
  }

 private:
  mutable std::mutex mutex_;  // guards pacer_
  platform::gfx::RepaintPacer* pacer_ = nullptr;  // a child of the view
};

void CVideoArea::PictureView::paintEvent(QPaintEvent* event) {
  ++repaints_;
  QPainter painter(this);
  owner_.target_->Paint(painter, event->region());
  if (owner_.overlay_) owner_.overlay_(painter, event->region());
}

CVideoArea::CVideoArea() : target_(std::make_unique<RetainedPicture>()) {}

CVideoArea::~CVideoArea() { DropView(); }

// Deleting the view drops its queued repaints, so none reaches a picture or owner that is gone.
void CVideoArea::DropView() {
  target_->Attach(nullptr);
  delete view_.data();
  view_ = nullptr;
}

void CVideoArea::EnsureView() {
  if (view_ != nullptr || m_hWnd == nullptr) return;
  QWidget* window = platform::ui::NativeWidget(m_hWnd);
  if (window == nullptr) return;
  view_ = new PictureView(window, *this);
  target_->Attach(view_.data());
}

platform::gfx::PresentTarget* CVideoArea::Target() {
  if (m_hWnd != nullptr) {
    EnsureView();
    CRect client;
    GetClientRect(&client);
    if (!client.IsRectEmpty()) target_->Resize({client.Width(), client.Height()});
  }
  return target_.get();
}

std::uint64_t CVideoArea::PictureRepaints() const {
  return view_ ? static_cast<const PictureView*>(view_.data())->repaints() : 0;
}

void CVideoArea::OnPaint() {
  CPaintDC dc(this);
  // The window itself is covered; what changed (the overlay) is shown by the view.
  if (view_) view_->update();
}

BOOL CVideoArea::OnEraseBkgnd(CDC*) { return TRUE; }

void CVideoArea::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (cx <= 0 || cy <= 0) return;
  if (view_) view_->setGeometry(0, 0, cx, cy);
  target_->Resize({cx, cy});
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
  DropView();
  CWnd::OnDestroy();
}

}  // namespace center
