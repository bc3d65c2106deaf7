#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/types.h"

namespace platform::gfx {

// Scales and converts packed YUY2 into 32-bit colour. Shrinking uses a tent filter whose
// reach grows with the reduction, as libswscale's bilinear filter does (every source pixel
// under an output pixel counts, so fine detail does not alias); enlarging interpolates
// between the two nearest pixels. Colour has a sample per pixel pair, or per pixel on an odd
// width (pairs do not fit it). The colour conversion (BT.601, studio range) is libyuv's.
// Tables and work buffers are made once per pair of sizes, so a steady stream of blits
// allocates nothing of its own. Not thread-safe: one per destination surface.
class Scaler {
 public:
  Scaler();
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // `stream`: another thread reads the pixels next, so they are written past this core's cache
  // (through a band of scratch, where they are converted first).
  bool Yuy2ToXrgb(const std::uint8_t* src, int src_pitch, Size src_size, std::uint8_t* dst,
                  int dst_pitch, Size dst_size, TextureFilter filter, bool stream = false);
  // The same picture from its 4:2:0 planes (even sizes), with the same filters and a sample of
  // colour on every row, as drawn from the packed picture: no packed picture to make, no packed
  // rows to split. Taken where the height shrinks or stays; a row that
  // shrinks more than its filter's window takes is first halved by averaging pairs (up to
  // three times). False, with nothing written, elsewhere (the packed picture is drawn then).
  bool I420ToXrgb(const PlanarPicture& src, std::uint8_t* dst, int dst_pitch, Size dst_size,
                  TextureFilter filter, bool stream = false);

 private:
  struct Plan;
  struct PlanarPlan;
  bool PreparePlanar(Size src_size, Size dst_size, TextureFilter filter);
  bool Prepare(Size src_size, Size dst_size, TextureFilter filter);
  // Filters `rows` (at most one band) YUY2 rows `pitch` apart across into rows of the
  // destination's Y, U and V planes.
  static void FilterAcross(Plan& p, const std::uint8_t* src, int pitch, int rows,
                           std::uint8_t* y, std::uint8_t* u, std::uint8_t* v);
  // The same, by the route the plan takes across.
  static void Across(Plan& p, const std::uint8_t* src, int pitch, int rows, std::uint8_t* y,
                     std::uint8_t* u, std::uint8_t* v);

  std::unique_ptr<Plan> plan_;
  std::unique_ptr<PlanarPlan> planar_;
};

}  // namespace platform::gfx
