#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QImage>

#include "platform/gfx/types.h"

namespace platform::gfx {

class Scaler;

// A picture in memory: an off-screen YUY2 surface or a 32-bit back buffer. Rows are `Pitch()`
// bytes apart, which is more than the visible row; writers must step by the pitch.
class Surface {
 public:
  struct LockedRect {
    std::uint8_t* bits = nullptr;
    int pitch = 0;
  };

  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  Format format() const { return format_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Pitch() const { return pitch_; }
  Size size() const { return {width_, height_}; }

  // Hands out the pixels for writing. A surface is locked once at a time; a second lock, or a
  // blit from or to a locked surface, fails. Threads sharing a surface serialise themselves.
  HResult LockRect(LockedRect* out);
  HResult UnlockRect();
  bool IsLocked() const { return locked_.load(); }

  // The pixels for reading, rows `Pitch()` bytes apart (a present copies from them).
  const std::uint8_t* Bits() const { return data_; }

  // The pixels of a 32-bit surface as an image sharing its memory (null image for YUY2).
  QImage Image();
  const QImage Image() const;

 private:
  friend class Device;
  friend class SwapChain;
  Surface(Format format, int width, int height);
  static std::unique_ptr<Surface> Make(Format format, int width, int height);
  // A surface without pixels of its own, aimed at someone else's for one draw at a time (a
  // window's, drawn in place; `read_elsewhere` where another thread repaints from them).
  static std::unique_ptr<Surface> MakeView(Format format, int width, int height);
  void Aim(std::uint8_t* bits, int pitch, bool read_elsewhere);

  Format format_;
  int width_;
  int height_;
  int pitch_;
  std::unique_ptr<std::uint8_t[]> bits_;  // null for a view
  std::uint8_t* data_ = nullptr;          // the pixels: bits_, or where a view is aimed
  bool read_elsewhere_ = false;           // blits stream their pixels past the cache
  std::atomic<bool> locked_{false};
  // Conversion context of blits into this surface; each destination (one per pane) keeps its
  // own, so contexts are never shared between drawing threads.
  std::unique_ptr<Scaler> scaler_;
};

}  // namespace platform::gfx
