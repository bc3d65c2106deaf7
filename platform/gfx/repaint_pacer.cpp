/*
 * Collects changed rectangles from any thread into a DirtyArea under a mutex and repaints them on
 * the pacer's own thread. The first change after a quiet spell posts a wake; the wake repaints and
 * starts a timer that repaints every kRefreshMs until a tick finds nothing dirty, which stops the
 * timer and clears awake_ so the next change wakes it again. Only one wake is posted per awake
 * spell, counted by wakes_.
 */
#include "platform/gfx/repaint_pacer.h"

#include <algorithm>

#include "platform/gfx/queued_call.h"

namespace platform::gfx {

void DirtyArea::Add(const Rect& area) {
  if (area.IsEmpty()) return;
  // Pictures of one pane come again and again: each of its rectangles is kept once.
  const auto end = rects_.begin() + count_;
  if (std::find(rects_.begin(), end, area) != end) return;
  if (count_ < kCapacity) {
    rects_[static_cast<std::size_t>(count_++)] = area;
    return;
  }
  // When full, the kept rectangles and the new one merge into one bounding box in slot 0:
  // {0,0,10,10} and {20,20,30,30} become {0,0,30,30}.
  Rect bounds = area;
  for (const Rect& r : rects_) {
    bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top),
              std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
  }
  rects_[0] = bounds;
  count_ = 1;
}

QRegion DirtyArea::Take() {
  QRegion region;
  for (int i = 0; i < count_; ++i) {
    const Rect& r = rects_[static_cast<std::size_t>(i)];
    region += QRect(r.left, r.top, r.Width(), r.Height());
  }
  count_ = 0;
  return region;
}

RepaintPacer::RepaintPacer(QObject* parent, std::function<void(const QRegion&)> repaint)
    : QObject(parent), repaint_(std::move(repaint)), wake_(new QueuedCall(this, [this] {
        Repaint();
        refresh_.start();
      })),
      refresh_(this) {
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, [this] { Repaint(); });
}

void RepaintPacer::Changed(const Rect& area) {
  {
    std::lock_guard lock(mutex_);
    dirty_.Add(area);
    // Already awake means a wake or the timer will still take this area.
    if (awake_) return;
    awake_ = true;
    ++wakes_;
  }
  // Posted after the lock is released.
  wake_->Post();
}

std::uint64_t RepaintPacer::Wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

bool RepaintPacer::Awake() const {
  std::lock_guard lock(mutex_);
  return awake_;
}

void RepaintPacer::Repaint() {
  QRegion region;
  {
    std::lock_guard lock(mutex_);
    if (dirty_.IsEmpty()) {
      // Quiet: the next change wakes this thread again.
      awake_ = false;
      // Stopped here so a quiet window costs nothing until Changed posts a new wake.
      refresh_.stop();
      return;
    }
    region = dirty_.Take();
  }
  repaint_(region);
}

}  // namespace platform::gfx
