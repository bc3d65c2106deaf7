#pragma once

#include <array>
#include <memory>
#include <mutex>

#include <QPointer>
#include <QRegion>

#include "platform/gfx/image_target.h"
#include "platform/gfx/repaint_pacer.h"

class QWidget;

namespace platform::gfx {

// Presents into a widget's client area. Presents from any thread land in the retained picture;
// a child covering the widget shows that picture where something was presented and not erased
// since, and the window's own painting (background, frames between panes) everywhere else; the
// window's other children stay hidden beneath it, so a window holding pictures has none. A
// picture's repaint does not repaint the window beneath it. Repaints run on the widget's thread, at most once a screen refresh, however
// many presents arrive meanwhile.
// Create and destroy it on the widget's thread; the widget must outlive drawing into it.
class WindowPresentTarget : public ImagePresentTarget {
 public:
  explicit WindowPresentTarget(QWidget* widget);
  ~WindowPresentTarget() override;

  void Present(const Surface& back_buffer, const Rect& dest) override;
  bool PresentInPlace(const Rect& dest, InPlaceDraw& draw) override;
  // Gives the area back to the window's own painting.
  void Erase(const Rect& area, Color colour) override;

  // Overrides the screen size read from the widget's screen (double-width desktops in tests).
  void OverrideScreenSize(Size screen);
  // Wakes of the widget's thread to repaint so far (each may carry many presents).
  std::uint64_t QueuedUpdates() const;
  // Whether repaints go on: false once a refresh found nothing new (the next present wakes the
  // widget's thread again).
  bool Repainting() const;

 protected:
  void Changed(const Rect& area) override;
  bool RepaintedElsewhere() const override { return true; }

 private:
  class Overlay;
  void ReadScreenSize();
  void PaintOverlay(QPainter& painter, const QRegion& area);

  QPointer<QWidget> widget_;
  QPointer<Overlay> overlay_;
  RepaintPacer* pacer_;  // a child of the overlay
  // With shown_mutex_ held.
  void Show(const Rect& dest);

  mutable std::mutex shown_mutex_;  // guards shown_, shown_rects_ and shown_since_erase_
  QRegion shown_;  // presented and not erased since
  std::array<Rect, 64> shown_rects_{};  // the first rectangles presented since the last erase
  int shown_since_erase_ = 0;
  bool screen_overridden_ = false;
};

}  // namespace platform::gfx
