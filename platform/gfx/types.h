#pragma once

#include <cstdint>

namespace platform::gfx {

// Result of the drawing calls: 0 for success, a negative code for failure (callers test < 0).
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kInvalidCall = static_cast<HResult>(0x8876086Cu);

// Pixel layouts the renderer uses: packed 4:2:2 pictures from the decoders, and 32-bit
// colour (bytes blue, green, red, unused) for back buffers.
enum class Format { kYuy2, kX8R8G8B8 };

enum class TextureFilter { kPoint, kLinear };

// 0xAARRGGBB.
using Color = std::uint32_t;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A 4:2:0 picture in three planes of studio-range samples: chroma at half the size both ways,
// each sample serving the two-by-two pixels it was taken from.
struct PlanarPicture {
  const std::uint8_t* y = nullptr;
  int y_pitch = 0;
  const std::uint8_t* u = nullptr;
  int u_pitch = 0;
  const std::uint8_t* v = nullptr;
  int v_pitch = 0;
  Size size;
  // Where a band of luma rows was written on (a time stamp, say) and the codec's own planes are
  // not ours to write: rows y_band_top .. y_band_top + y_band_rows - 1 are read from y_band.
  const std::uint8_t* y_band = nullptr;
  int y_band_pitch = 0;
  int y_band_top = 0;
  int y_band_rows = 0;
};

// Left/top inclusive, right/bottom exclusive, in the coordinates of the surface or window.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::gfx
