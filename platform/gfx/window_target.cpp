#include "platform/gfx/window_target.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace platform::gfx {

// Follows the widget's size and paints the retained picture in the widget's paint events.
class WindowPresentTarget::Filter : public QObject {
 public:
  explicit Filter(WindowPresentTarget* owner) : owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::Resize:
        owner_->Resize({widget->width(), widget->height()});
        break;
      case QEvent::Show:
      case QEvent::ScreenChangeInternal:
        owner_->ReadScreenSize();
        break;
      case QEvent::Paint: {
        QPainter painter(widget);
        owner_->PaintTo(painter, static_cast<QPaintEvent*>(event)->rect());
        return true;
      }
      default:
        break;
    }
    return false;
  }

 private:
  WindowPresentTarget* owner_;
};

WindowPresentTarget::WindowPresentTarget(QWidget* widget)
    : ImagePresentTarget({widget->width(), widget->height()}),
      widget_(widget),
      filter_(std::make_unique<Filter>(this)) {
  widget->setAttribute(Qt::WA_OpaquePaintEvent);
  widget->installEventFilter(filter_.get());
  ReadScreenSize();
}

WindowPresentTarget::~WindowPresentTarget() {
  if (widget_) widget_->removeEventFilter(filter_.get());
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
    dirty_ += QRect(area.left, area.top, area.Width(), area.Height());
    if (queued) return;
    ++queued_updates_;
  }
  // The filter lives on the widget's thread, so the update runs there; it is dropped when the
  // target is gone first.
  QMetaObject::invokeMethod(filter_.get(), [this] { Flush(); }, Qt::QueuedConnection);
}

void WindowPresentTarget::Flush() {
  QRegion region;
  {
    std::lock_guard lock(dirty_mutex_);
    region.swap(dirty_);
  }
  if (widget_) widget_->update(region);
}

}  // namespace platform::gfx
