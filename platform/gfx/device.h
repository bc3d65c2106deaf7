#pragma once

#include <memory>

#include "platform/gfx/surface.h"
#include "platform/gfx/swap_chain.h"
#include "platform/gfx/types.h"

namespace platform::gfx {

class PresentTarget;

// The drawing device of one window. Creating surfaces and swap chains and blitting may be done
// from any thread on distinct surfaces; the render target and the scene are one state of the
// device, so the calls from SetRenderTarget to EndScene are serialised by the caller.
class Device {
 public:
  // Null when there is no window to present into.
  static std::unique_ptr<Device> Create(PresentTarget* window);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Null on a size of 0, above 8192, or (YUY2) odd width.
  std::unique_ptr<Surface> CreateOffscreenPlainSurface(int width, int height, Format format);
  // A swap chain with one X8R8G8B8 back buffer of the given size, presenting into the window.
  std::unique_ptr<SwapChain> CreateAdditionalSwapChain(int width, int height);

  // Scales a whole YUY2 surface onto a whole 32-bit surface, converting the colours.
  HResult StretchRect(const Surface* src, Surface* dst, TextureFilter filter);
  // Stretches a YUY2 picture of `size` (rows of width x 2 bytes) onto `dst`: what a copy into
  // a YUY2 surface of that size followed by StretchRect shows, read straight from the picture
  // (nothing reads a picture back from such a surface, so there is no surface to copy it to).
  HResult StretchPicture(const std::uint8_t* picture, Size size, Surface* dst,
                         TextureFilter filter);
  // The same picture from the decoder's 4:2:0 planes, where the blit's planar route takes the
  // sizes (Scaler::I420ToXrgb); fails, writing nothing, elsewhere.
  HResult StretchPlanar(const PlanarPicture& picture, Surface* dst, TextureFilter filter);

  HResult SetRenderTarget(Surface* target);
  HResult BeginScene();
  HResult EndScene();

  PresentTarget* window() const { return window_; }

 private:
  friend class Font;
  explicit Device(PresentTarget* window);
  // Whether `dst` takes a blit; makes its scaler on first use.
  static bool Writable(Surface* dst);
  // Scales YUY2 rows `pitch` apart onto a whole 32-bit surface.
  HResult Blit(const std::uint8_t* yuy2, int pitch, Size size, Surface* dst, TextureFilter filter);
  // The render target of the scene in progress, null outside BeginScene/EndScene.
  Surface* SceneTarget() const { return in_scene_ ? render_target_ : nullptr; }

  PresentTarget* window_;
  Surface* render_target_ = nullptr;
  bool in_scene_ = false;
};

}  // namespace platform::gfx
