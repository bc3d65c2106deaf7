#pragma once

#include <memory>

#include "platform/gfx/surface.h"
#include "platform/gfx/types.h"

namespace platform::gfx {

class PresentTarget;

// One back buffer that is presented into a rectangle of the device's window.
class SwapChain {
 public:
  Surface* GetBackBuffer() const { return back_buffer_.get(); }
  // Presents the back buffer into `dest` of the window's client area (scaled when the sizes
  // differ); a null `dest` means the back buffer's own size at (0, 0).
  HResult Present(const Rect* dest) const;

 private:
  friend class Device;
  SwapChain(PresentTarget* window, std::unique_ptr<Surface> back_buffer)
      : window_(window), back_buffer_(std::move(back_buffer)) {}

  PresentTarget* window_;
  std::unique_ptr<Surface> back_buffer_;
};

}  // namespace platform::gfx
