#pragma once

#include <memory>
#include <mutex>

#include <QPointer>
#include <QRegion>

#include "platform/gfx/image_target.h"

class QWidget;

namespace platform::gfx {

// Presents into a widget's client area. Presents from any thread land in the retained picture;
// the widget repaints the changed region on its own thread. Repaints are coalesced: one update
// is queued while earlier changes wait, however many presents arrive meanwhile.
// Create and destroy it on the widget's thread; the widget must outlive drawing into it.
class WindowPresentTarget : public ImagePresentTarget {
 public:
  explicit WindowPresentTarget(QWidget* widget);
  ~WindowPresentTarget() override;

  // Overrides the screen size read from the widget's screen (double-width desktops in tests).
  void OverrideScreenSize(Size screen);
  // Updates queued to the widget so far (each may carry many presents).
  std::uint64_t QueuedUpdates() const;

 protected:
  void Changed(const Rect& area) override;

 private:
  class Filter;
  void Flush();
  void ReadScreenSize();

  QPointer<QWidget> widget_;
  std::unique_ptr<Filter> filter_;
  mutable std::mutex dirty_mutex_;  // guards dirty_ and queued_updates_
  QRegion dirty_;
  std::uint64_t queued_updates_ = 0;
  bool screen_overridden_ = false;
};

}  // namespace platform::gfx
