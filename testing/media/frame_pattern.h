#pragma once
// Pictures that carry their frame number as large light and dark blocks, so the number survives
// lossy coding and scaling and a test can tell which frame a decoder handed back.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace test_media {

// The highest number a picture can carry.
inline constexpr int kMaxFrameNumber = 0xFFFF;

// Fills one planar 4:2:0 picture (any size of at least 16 x 8) with the pattern for number.
// Chroma is neutral, so RGB and YUV readers see the same light and dark cells.
void DrawFrameNumber(int number, int width, int height, std::uint8_t* y, std::ptrdiff_t y_stride,
                     std::uint8_t* u, std::ptrdiff_t u_stride, std::uint8_t* v,
                     std::ptrdiff_t v_stride);

// Reads the number back from a packed YUY2 picture (Y0 U Y1 V, rows of width x 2 bytes, any
// width). Empty when the picture carries no valid pattern.
std::optional<int> ReadFrameNumberYuy2(const std::uint8_t* picture, int width, int height);

// The same from an RGB-family picture of bytes_per_pixel 3 or 4 (channel order does not matter:
// the pattern is grey). A negative stride with a pointer to the last row reads bottom-up bitmaps.
std::optional<int> ReadFrameNumberRgb(const std::uint8_t* first_row, int width, int height,
                                      std::ptrdiff_t stride, int bytes_per_pixel);

}  // namespace test_media
