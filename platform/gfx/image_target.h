#pragma once

#include <cstdint>
#include <mutex>

#include <QImage>

#include "platform/gfx/present_target.h"

class QPainter;
class QRect;
class QRegion;

namespace platform::gfx {

// A present target that keeps the client area as an image. Used as it is where no window is
// shown (tests, tools), and as the retained picture behind a window.
class ImagePresentTarget : public PresentTarget {
 public:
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
  // Paints the parts of the retained picture under `area` with `painter` at the same
  // coordinates, one rectangle of the region at a time with the painter clipped to it. Leaves
  // the painter's clip switched off.
  void PaintTo(QPainter& painter, const QRegion& area) const;

 private:
  mutable std::mutex mutex_;  // guards image_, screen_ and presents_
  QImage image_;
  Size screen_;
  std::uint64_t presents_ = 0;
};

}  // namespace platform::gfx
