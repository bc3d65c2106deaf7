#include "platform/gfx/window_target.h"

#include <algorithm>

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace platform::gfx {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// Covers the window, lets the mouse through, follows its size and screen, and paints the
// presented part of the retained picture and the window's own painting elsewhere. Opaque: a
// see-through child would have Qt repaint (and blend) the window beneath every picture, which
// costs the window's thread and wakes Qt's thread pool picture after picture.
class WindowPresentTarget::Overlay : public QWidget {
 public:
  Overlay(WindowPresentTarget* owner, QWidget* window) : QWidget(window), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Resize) {
      setGeometry(window->rect());
      owner_->Resize({window->width(), window->height()});
    } else if (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal) {
      owner_->ReadScreenSize();
    }
    return false;
  }

  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    owner_->PaintOverlay(painter, event->region());
  }

 private:
  WindowPresentTarget* owner_;
};

WindowPresentTarget::WindowPresentTarget(QWidget* widget)
    : ImagePresentTarget({widget->width(), widget->height()}),
      widget_(widget),
      overlay_(new Overlay(this, widget)),
      pacer_(new RepaintPacer(overlay_.data(), [this](const QRegion& area) {
        if (overlay_) overlay_->update(area);
      })) {
  ReadScreenSize();
}

WindowPresentTarget::~WindowPresentTarget() { delete overlay_.data(); }

void WindowPresentTarget::Present(const Surface& back_buffer, const Rect& dest) {
  {
    std::lock_guard lock(shown_mutex_);
    Show(dest);
  }
  ImagePresentTarget::Present(back_buffer, dest);
}

bool WindowPresentTarget::PresentInPlace(const Rect& dest, InPlaceDraw& draw) {
  {
    std::lock_guard lock(shown_mutex_);
    Show(dest);
  }
  return ImagePresentTarget::PresentInPlace(dest, draw);
}

// A pane presents into the same rectangle picture after picture: the region (which allocates
// whenever it is changed) changes only for a rectangle not presented since the last erase.
void WindowPresentTarget::Show(const Rect& dest) {
  const auto end = shown_rects_.begin() + shown_since_erase_;
  if (std::find(shown_rects_.begin(), end, dest) != end) return;
  if (shown_since_erase_ < static_cast<int>(shown_rects_.size())) {
    shown_rects_[static_cast<std::size_t>(shown_since_erase_++)] = dest;
  }
  shown_ += ToQRect(dest);
}

void WindowPresentTarget::Erase(const Rect& area, Color colour) {
  {
    std::lock_guard lock(shown_mutex_);
    shown_ -= ToQRect(area);
    shown_since_erase_ = 0;
  }
  ImagePresentTarget::Erase(area, colour);
}

void WindowPresentTarget::ReadScreenSize() {
  if (screen_overridden_ || !widget_) return;
  if (QScreen* screen = widget_->screen()) {
    SetScreenSize({screen->geometry().width(), screen->geometry().height()});
  }
}

void WindowPresentTarget::OverrideScreenSize(Size screen) {
  screen_overridden_ = true;
  SetScreenSize(screen);
}

std::uint64_t WindowPresentTarget::QueuedUpdates() const { return pacer_->Wakes(); }

bool WindowPresentTarget::Repainting() const { return pacer_->Awake(); }

// Runs on the thread that changed the pixels; the overlay's thread repaints them.
void WindowPresentTarget::Changed(const Rect& area) { pacer_->Changed(area); }

void WindowPresentTarget::PaintOverlay(QPainter& painter, const QRegion& area) {
  QRegion shown;
  {
    std::lock_guard lock(shown_mutex_);
    shown = shown_ & area;
  }
  // The pictures first: their paint may wait a moment for a draw under way.
  if (!shown.isEmpty()) PaintTo(painter, shown);
  // Where nothing is presented the window paints itself (its own children aside: the overlay
  // is one of them). A change of the window's painting repaints the overlay above it too.
  const QRegion beneath = area - shown;
  if (!beneath.isEmpty() && widget_) {
    // Rendered apart, then drawn: rendered straight into this painter in the middle of its
    // paint, the window's painting reached the screen shifted by the window's place in its
    // parent, and rows of old pictures stayed beside it.
    const QRect box = beneath.boundingRect();
    const qreal ratio = painter.device()->devicePixelRatioF();
    QImage under(box.size() * ratio, QImage::Format_RGB32);
    under.setDevicePixelRatio(ratio);
    widget_->render(&under, QPoint(), beneath, QWidget::DrawWindowBackground);
    painter.save();
    painter.setClipRegion(beneath);
    painter.drawImage(box.topLeft(), under);
    painter.restore();
  }
}

}  // namespace platform::gfx
