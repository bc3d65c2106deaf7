#include "platform/gfx/window_target.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace platform::gfx {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

// Covers the window, lets the mouse through, follows its size and screen, and paints the
// presented part of the retained picture.
class WindowPresentTarget::Overlay : public QWidget {
 public:
  Overlay(WindowPresentTarget* owner, QWidget* window) : QWidget(window), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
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
      flush_(new QueuedCall(overlay_.data(), [this] { Flush(); })) {
  ReadScreenSize();
}

WindowPresentTarget::~WindowPresentTarget() { delete overlay_.data(); }

void WindowPresentTarget::Present(const Surface& back_buffer, const Rect& dest) {
  {
    std::lock_guard lock(dirty_mutex_);
    shown_ += ToQRect(dest);
  }
  ImagePresentTarget::Present(back_buffer, dest);
}

bool WindowPresentTarget::PresentInPlace(const Rect& dest, InPlaceDraw& draw) {
  {
    std::lock_guard lock(dirty_mutex_);
    shown_ += ToQRect(dest);
  }
  return ImagePresentTarget::PresentInPlace(dest, draw);
}

void WindowPresentTarget::Erase(const Rect& area, Color colour) {
  {
    std::lock_guard lock(dirty_mutex_);
    shown_ -= ToQRect(area);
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

std::uint64_t WindowPresentTarget::QueuedUpdates() const {
  std::lock_guard lock(dirty_mutex_);
  return queued_updates_;
}

void WindowPresentTarget::Changed(const Rect& area) {
  {
    std::lock_guard lock(dirty_mutex_);
    const bool queued = !dirty_.isEmpty();
    dirty_ += ToQRect(area);
    if (queued) return;
    ++queued_updates_;
  }
  // Runs on the overlay's (the window's) thread; dropped when the overlay is gone first.
  flush_->Post();
}

void WindowPresentTarget::Flush() {
  QRegion region;
  {
    std::lock_guard lock(dirty_mutex_);
    region.swap(dirty_);
  }
  // The overlay is see-through, so this repaints the window beneath it as well.
  if (overlay_) overlay_->update(region);
}

void WindowPresentTarget::PaintOverlay(QPainter& painter, const QRegion& area) {
  QRegion shown;
  {
    std::lock_guard lock(dirty_mutex_);
    shown = shown_ & area;
  }
  if (shown.isEmpty()) return;
  PaintTo(painter, shown);
}

}  // namespace platform::gfx
