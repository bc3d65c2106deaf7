#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include <QObject>
#include <QRegion>
#include <QTimer>

#include "platform/gfx/types.h"

namespace platform::gfx {

class QueuedCall;

// The area changed since the last repaint, gathered without allocating: each changed rectangle
// once, or, past the list's size, one rectangle around them all. Not thread-safe.
class DirtyArea {
 public:
  static constexpr int kCapacity = 64;
  void Add(const Rect& area);
  bool IsEmpty() const { return count_ == 0; }
  // The area as a region; empties it.
  QRegion Take();

 private:
  std::array<Rect, kCapacity> rects_{};
  int count_ = 0;
};

// Repaints what presents changed, on its parent's thread, at most once a screen refresh. Any
// thread reports a change; the first after a quiet spell wakes the parent's thread, which
// repaints at once and then on every refresh while changes keep coming, and goes quiet at the
// first refresh that finds none. A steady stream of pictures therefore costs the presenting
// threads neither a wake-up nor an allocation per picture.
// Made on the parent's thread and deleted with the parent, which drops a wake still queued.
class RepaintPacer : public QObject {
 public:
  static constexpr int kRefreshMs = 16;

  // `repaint` runs on the parent's thread with the area to repaint.
  RepaintPacer(QObject* parent, std::function<void(const QRegion&)> repaint);
  // Any thread, while the pacer exists.
  void Changed(const Rect& area);
  // Wakes of the parent's thread so far (each may repaint many changes).
  std::uint64_t Wakes() const;
  // Whether a wake is queued or the refresh goes on; false once a refresh found nothing.
  bool Awake() const;

 private:
  void Repaint();

  const std::function<void(const QRegion&)> repaint_;
  QueuedCall* wake_;  // a child of this
  QTimer refresh_;
  mutable std::mutex mutex_;  // guards dirty_, awake_ and wakes_
  DirtyArea dirty_;
  bool awake_ = false;  // a wake is queued or the refresh timer runs
  std::uint64_t wakes_ = 0;
};

}  // namespace platform::gfx
