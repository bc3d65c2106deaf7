/*
 * Turns a window into a drawing device that makes surfaces and swap chains and scales YUY2 or
 * 4:2:0 pictures onto 32-bit surfaces. Every blit passes through Writable, which checks the
 * destination and gives it a scaler on first use, and then through that scaler, whose boolean
 * result becomes kOk or kFail. SetRenderTarget, BeginScene and EndScene keep the scene state that
 * SceneTarget hands to Font. A swap chain either lets its draw write straight into the window's
 * pixels, through a view surface aimed at them, or draws into its back buffer and presents that.
 */
#include "platform/gfx/device.h"

#include "platform/gfx/present_target.h"
#include "platform/gfx/scaler.h"

namespace platform::gfx {

std::unique_ptr<Device> Device::Create(PresentTarget* window) {
  // A device always has a window, so window_ is never null in one.
  if (window == nullptr) return nullptr;
  return std::unique_ptr<Device>(new Device(window));
}

Device::Device(PresentTarget* window) : window_(window) {}

Device::~Device() = default;

std::unique_ptr<Surface> Device::CreateOffscreenPlainSurface(int width, int height,
                                                             Format format) {
  return Surface::Make(format, width, height);
}

std::unique_ptr<SwapChain> Device::CreateAdditionalSwapChain(int width, int height) {
  std::unique_ptr<Surface> back = Surface::Make(Format::kX8R8G8B8, width, height);
  std::unique_ptr<Surface> view = Surface::MakeView(Format::kX8R8G8B8, width, height);
  // Both the back buffer and the window view must exist; a size that Surface::Make refuses fails
  // the whole swap chain.
  if (!back || !view) return nullptr;
  return std::unique_ptr<SwapChain>(new SwapChain(window_, std::move(back), std::move(view)));
}

HResult Device::StretchRect(const Surface* src, Surface* dst, TextureFilter filter) {
  // The source surface's memory is read directly with its own pitch, so a locked surface, whose
  // pixels may be changing, is refused.
  if (src == nullptr || src->format() != Format::kYuy2 || src->IsLocked()) return kInvalidCall;
  return Blit(src->data_, src->Pitch(), src->size(), dst, filter);
}

HResult Device::StretchPicture(const std::uint8_t* picture, Size size, Surface* dst,
                               TextureFilter filter) {
  // YUY2 packs two pixels into four bytes, so the width must be even and a row is width x 2 bytes:
  // width 640 gives a pitch of 1280.
  if (picture == nullptr || size.width <= 0 || size.width % 2 != 0 || size.height <= 0) {
    return kInvalidCall;
  }
  return Blit(picture, size.width * 2, size, dst, filter);
}

HResult Device::StretchPlanar(const PlanarPicture& picture, Surface* dst, TextureFilter filter) {
  if (!Writable(dst)) return kInvalidCall;
  return dst->scaler_->I420ToXrgb(picture, dst->data_, dst->Pitch(), dst->size(), filter,
                                  dst->read_elsewhere_)
             ? kOk
             : kFail;
}

bool Device::Writable(Surface* dst) {
  if (dst == nullptr || dst->format() != Format::kX8R8G8B8 || dst->IsLocked()) return false;
  // The scaler is kept in the surface, so later blits onto it reuse it.
  if (!dst->scaler_) dst->scaler_ = std::make_unique<Scaler>();
  return true;
}

HResult Device::Blit(const std::uint8_t* yuy2, int pitch, Size size, Surface* dst,
                     TextureFilter filter) {
  if (!Writable(dst)) return kInvalidCall;
  return dst->scaler_->Yuy2ToXrgb(yuy2, pitch, size, dst->data_, dst->Pitch(), dst->size(),
                                  filter, dst->read_elsewhere_)
             ? kOk
             : kFail;
}

HResult Device::SetRenderTarget(Surface* target) {
  // The target cannot change during a scene, so SceneTarget stays the same from BeginScene to
  // EndScene.
  if (target == nullptr || target->format() != Format::kX8R8G8B8 || in_scene_) {
    return kInvalidCall;
  }
  render_target_ = target;
  return kOk;
}

HResult Device::BeginScene() {
  if (render_target_ == nullptr || in_scene_) return kInvalidCall;
  in_scene_ = true;
  return kOk;
}

HResult Device::EndScene() {
  if (!in_scene_) return kInvalidCall;
  in_scene_ = false;
  return kOk;
}

HResult SwapChain::Present(const Rect* dest) const {
  const Rect whole{0, 0, back_buffer_->Width(), back_buffer_->Height()};
  window_->Present(*back_buffer_, dest != nullptr ? *dest : whole);
  return kOk;
}

HResult SwapChain::DrawAndPresentWith(const Rect* dest, SurfaceDraw& draw) {
  const Rect whole{0, 0, back_buffer_->Width(), back_buffer_->Height()};
  const Rect& at = dest != nullptr ? *dest : whole;
  // Only a destination of the back buffer's size is drawn in place, because the draw writes the
  // window's pixels unscaled; its position is not compared.
  if (at.Width() == whole.Width() && at.Height() == whole.Height()) {
    struct InPlace final : InPlaceDraw {
      InPlace(Surface& view, SurfaceDraw& draw) : view(view), draw(draw) {}
      bool Draw(std::uint8_t* bits, int pitch, bool read_elsewhere) override {
        // The view points at the window's pixels only for this draw and is cleared after it.
        view.Aim(bits, pitch, read_elsewhere);
        drawn = draw.Draw(&view);
        view.Aim(nullptr, 0, false);
        return drawn;
      }
      Surface& view;
      SurfaceDraw& draw;
      bool drawn = false;
    } in_place(*window_view_, draw);
    // False means nothing was drawn (no pixels kept, or dest outside the client area), so the back
    // buffer route below runs instead.
    if (window_->PresentInPlace(at, in_place)) return in_place.drawn ? kOk : kFail;
  }
  if (!draw.Draw(back_buffer_.get())) return kFail;
  return Present(dest);
}

}  // namespace platform::gfx
