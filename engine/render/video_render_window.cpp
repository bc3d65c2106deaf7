/*
 * Builds a renderer from a native window handle by wrapping its widget in an owned present target
 * and then creating the device.
 */
#include "engine/render/video_render.h"
#include "platform/gfx/window_target.h"
#include "platform/ui/native.h"

namespace engine {

CVideoRender::CVideoRender(HWND window, COLORREF background) : background_(background) {
  if (QWidget* widget = platform::ui::NativeWidget(window)) {
    owned_window_ = std::make_unique<platform::gfx::WindowPresentTarget>(widget);
  }
  // window_ stays null when the handle names no widget.
  window_ = owned_window_.get();
  CreateDevice();
}

}  // namespace engine
