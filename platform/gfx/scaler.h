#pragma once

#include <cstdint>

#include "platform/gfx/types.h"

struct SwsContext;

namespace platform::gfx {

// Scales and converts packed YUY2 into 32-bit colour with libswscale. The context is rebuilt
// only when the sizes or the filter change. Not thread-safe: one per destination surface.
class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  bool Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                  int dst_pitch, Size dst_size, TextureFilter filter);

 private:
  SwsContext* context_ = nullptr;
};

}  // namespace platform::gfx
