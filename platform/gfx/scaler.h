#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/types.h"

struct SwsContext;

namespace platform::gfx {

// Scales and converts packed YUY2 into 32-bit colour with libswscale. The context is rebuilt
// only when the sizes or the filter change. Not thread-safe: one per destination surface.
class Scaler {
 public:
  Scaler();
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  bool Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                  int dst_pitch, Size dst_size, TextureFilter filter);

 private:
  struct AvFree {
    void operator()(std::uint8_t* p) const;
  };

  bool Prepare(Size src_size, Size dst_size, int flags);

  SwsContext* context_ = nullptr;
  Size src_size_;
  Size dst_size_;
  int flags_ = 0;
  // An odd-width destination gets one chroma sample per pixel from libswscale whatever is
  // asked, and its packed 32-bit writer for that case is plain C several times slower than
  // its planar one. Such blits go to planar G, B, R rows here (the same filter and colour
  // arithmetic) and are interleaved into the destination after.
  std::unique_ptr<std::uint8_t, AvFree> planes_;
  int plane_pitch_ = 0;
};

}  // namespace platform::gfx
