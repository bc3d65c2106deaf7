#include "platform/gfx/scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::gfx {

Scaler::~Scaler() { sws_freeContext(context_); }

bool Scaler::Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                        int dst_pitch, Size dst_size, TextureFilter filter) {
  const int flags = filter == TextureFilter::kLinear ? SWS_BILINEAR : SWS_POINT;
  context_ = sws_getCachedContext(context_, src_size.width, src_size.height, AV_PIX_FMT_YUYV422,
                                  dst_size.width, dst_size.height, AV_PIX_FMT_BGRA, flags,
                                  nullptr, nullptr, nullptr);
  if (context_ == nullptr) return false;
  const std::uint8_t* const src_planes[4] = {src, nullptr, nullptr, nullptr};
  const int src_strides[4] = {src_pitch, 0, 0, 0};
  std::uint8_t* const dst_planes[4] = {dst, nullptr, nullptr, nullptr};
  const int dst_strides[4] = {dst_pitch, 0, 0, 0};
  return sws_scale(context_, src_planes, src_strides, 0, src_size.height, dst_planes,
                   dst_strides) == dst_size.height;
}

}  // namespace platform::gfx
