#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <QImage>

#include "platform/gfx/present_target.h"
#include "platform/gfx/writer_first_lock.h"

class QPainter;
class QRect;
class QRegion;

namespace platform::gfx {

// A present target that keeps the client area as an image. Used as it is where no window is
// shown (tests, tools), and as the retained picture behind a window.
// Pictures of the same size as their destination (every pane's) are drawn or copied side by
// side from many threads: callers present concurrently only into rectangles that do not
// overlap. A repaint copies beside them: a write into the part it copies waits for that copy,
// and the copy for the writes already under way there (one held up long is left out, and
// repainted once written). Everything else (scaled presents, erasing, resizing, reading) has
// the picture to itself.
class ImagePresentTarget : public PresentTarget {
 public:
  // The longest a repaint waits, in all, for the draws under way in what it copies.
  static constexpr std::chrono::milliseconds kLongestDrawWait{50};

  explicit ImagePresentTarget(Size client, Size screen = {1920, 1080});

  Size ClientSize() const override;
  Size ScreenSize() const override;
  void Present(const Surface& back_buffer, const Rect& dest) override;
  bool PresentInPlace(const Rect& dest, InPlaceDraw& draw) override;
  void Erase(const Rect& area, Color colour) override;

  // A new client size keeps the pixels that still fit; new pixels are black.
  void Resize(Size client);
  void SetScreenSize(Size screen);
  // A copy of the client area as it is now.
  QImage Snapshot() const;
  // A copy of part of it (clipped to the client area).
  QImage Snapshot(const Rect& area) const;
  std::uint64_t PresentCount() const;

 protected:
  // Called after pixels of `area` changed, on the thread that changed them.
  virtual void Changed(const Rect& area);
  // Whether a window's thread repaints from the pixels (in-place draws then write them past
  // the drawing core's cache); none does for the image alone.
  virtual bool RepaintedElsewhere() const { return false; }
  // Paints the parts of the retained picture under `area` with `painter` at the same
  // coordinates, one rectangle of the region at a time with the painter clipped to it. Leaves
  // the painter's clip switched off.
  void PaintTo(QPainter& painter, const QRegion& area) const;

 private:
  // After the image changed or was painted on, with the lock held exclusively.
  void TakePixels();
  // Marks `dest` as being written, once no repaint copies from it; the slot to end it with.
  int BeginWrite(const Rect& dest);
  void EndWrite(int slot);

  // Shared by draws and copies into separate rectangles, exclusive for the rest; guards
  // image_, bits_ and pitch_.
  mutable WriterFirstLock pixels_lock_;
  QImage image_;
  // The image's pixels, taken while it is held exclusively: the image's own accessors may not
  // be called from threads sharing it.
  std::uint8_t* bits_ = nullptr;
  int pitch_ = 0;
  // Rectangles written under the shared lock (empty: a free slot) and the one a repaint copies
  // from; guarded by writes_mutex_.
  static constexpr int kWriteSlots = 130;
  mutable std::mutex writes_mutex_;
  mutable std::condition_variable writes_changed_;
  std::array<Rect, kWriteSlots> writing_{};
  mutable Rect reading_{};
  mutable std::mutex screen_mutex_;  // guards screen_
  Size screen_;
  std::atomic<std::uint64_t> presents_{0};
};

}  // namespace platform::gfx
