#pragma once

#include <memory>
#include <utility>

#include "platform/gfx/surface.h"
#include "platform/gfx/types.h"

namespace platform::gfx {

class PresentTarget;

// Draws one picture into the surface it is given.
class SurfaceDraw {
 public:
  virtual bool Draw(Surface* target) = 0;

 protected:
  ~SurfaceDraw() = default;
};

// One back buffer that is presented into a rectangle of the device's window.
class SwapChain {
 public:
  Surface* GetBackBuffer() const { return back_buffer_.get(); }
  // Presents the back buffer into `dest` of the window's client area (scaled when the sizes
  // differ); a null `dest` means the back buffer's own size at (0, 0).
  HResult Present(const Rect* dest) const;

  // Draws the next picture and presents it into `dest` (as Present). Where `dest` has the back
  // buffer's size and the window keeps pixels of its own, `draw` is given a surface over the
  // window's pixels at `dest`, so nothing is copied; otherwise the back buffer, presented
  // after. The window's repaints of `dest` wait while it draws. Fails, presenting nothing,
  // when the back buffer's draw fails. The back buffer keeps what was last drawn into it, not
  // what was drawn in place.
  // `draw` is called as bool(Surface* target).
  template <class F>
  HResult DrawAndPresent(const Rect* dest, F&& draw) {
    struct Call final : SurfaceDraw {
      explicit Call(F& f) : f(f) {}
      bool Draw(Surface* target) override { return f(target); }
      F& f;
    } call(draw);
    return DrawAndPresentWith(dest, call);
  }

 private:
  HResult DrawAndPresentWith(const Rect* dest, SurfaceDraw& draw);

  friend class Device;
  SwapChain(PresentTarget* window, std::unique_ptr<Surface> back_buffer,
            std::unique_ptr<Surface> window_view)
      : window_(window),
        back_buffer_(std::move(back_buffer)),
        window_view_(std::move(window_view)) {}

  PresentTarget* window_;
  std::unique_ptr<Surface> back_buffer_;
  // Of the back buffer's size, aimed at the window's pixels for one draw in place; it keeps
  // its own scaler, so drawing in place allocates nothing per picture.
  std::unique_ptr<Surface> window_view_;
};

}  // namespace platform::gfx
