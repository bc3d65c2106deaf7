/*
 * Draws and reads a 16-bit number as an 8 x 4 grid of light and dark luma cells. DrawFrameNumber
 * paints each pixel from the cell it falls in and sets chroma to neutral. The readers hand
 * ReadCells a luma sampler for their own pixel layout. ReadCells averages the middle of each cell,
 * compares the result with a threshold halfway between the two levels, and checks every bit
 * against its complement cell.
 */
#include "testing/media/frame_pattern.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace test_media {
namespace {

// 8 x 4 cells: the first 16 cells hold the number's bits (most significant first), the other 16
// their complement, so a grey, black or garbled picture never reads as a number.
constexpr int kColumns = 8;
constexpr int kRows = 4;
constexpr int kBits = 16;
static_assert(kColumns * kRows == 2 * kBits);

constexpr std::uint8_t kLight = 220;
constexpr std::uint8_t kDark = 30;
// The threshold is 125: a cell reads as light above it and as dark at or below it.
constexpr int kThreshold = (kLight + kDark) / 2;

bool CellBit(int number, int cell) {
  const int bit = cell % kBits;
  // Cell 0 carries bit 15 and cell 15 carries bit 0. For example, number 1 lights cell 15 and
  // cells 16 to 30, leaving cells 0 to 14 and cell 31 dark. Only the low 16 bits of number are
  // ever drawn.
  const bool value = ((number >> (kBits - 1 - bit)) & 1) != 0;
  return cell < kBits ? value : !value;
}

// Average of the middle half of one cell, given a luma sampler for the picture.
int CellLevel(int cell, int width, int height, const std::function<int(int, int)>& luma) {
  const int col = cell % kColumns;
  const int row = cell / kColumns;
  const int x0 = col * width / kColumns, x1 = (col + 1) * width / kColumns;
  const int y0 = row * height / kRows, y1 = (row + 1) * height / kRows;
  const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
  // The max keeps each range at least one pixel wide, so count is never zero. For example, a cell
  // 2 pixels wide has qx 0 and is read whole.
  const int ax = x0 + qx, bx = std::max(ax + 1, x1 - qx);
  const int ay = y0 + qy, by = std::max(ay + 1, y1 - qy);
  long sum = 0;
  long count = 0;
  for (int y = ay; y < by; ++y) {
    for (int x = ax; x < bx; ++x) {
      sum += luma(x, y);
      ++count;
    }
  }
  return static_cast<int>(sum / count);
}

std::optional<int> ReadCells(int width, int height, const std::function<int(int, int)>& luma) {
  // Below 8 x 4 pixels, some cells would span no pixels of their own.
  if (width < kColumns || height < kRows) return std::nullopt;
  int number = 0;
  for (int cell = 0; cell < kBits; ++cell) {
    const bool bit = CellLevel(cell, width, height, luma) > kThreshold;
    const bool check = CellLevel(cell + kBits, width, height, luma) > kThreshold;
    if (bit == check) return std::nullopt;
    number = (number << 1) | (bit ? 1 : 0);
  }
  return number;
}

}  // namespace

void DrawFrameNumber(int number, int width, int height, std::uint8_t* y, std::ptrdiff_t y_stride,
                     std::uint8_t* u, std::ptrdiff_t u_stride, std::uint8_t* v,
                     std::ptrdiff_t v_stride) {
  for (int row = 0; row < height; ++row) {
    const int cell_row = row * kRows / height;
    for (int x = 0; x < width; ++x) {
      const int cell = cell_row * kColumns + x * kColumns / width;
      y[row * y_stride + x] = CellBit(number, cell) ? kLight : kDark;
    }
  }
  // The chroma planes are half size, rounded up; for example, a 15 x 9 luma plane gives 8 x 5.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int row = 0; row < ch; ++row) {
    std::memset(u + row * u_stride, 128, cw);
    std::memset(v + row * v_stride, 128, cw);
  }
}

std::optional<int> ReadFrameNumberYuy2(const std::uint8_t* picture, int width, int height) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * 2;
  return ReadCells(width, height, [&](int x, int y) { return picture[y * stride + x * 2]; });
}

std::optional<int> ReadFrameNumberRgb(const std::uint8_t* first_row, int width, int height,
                                      std::ptrdiff_t stride, int bytes_per_pixel) {
  return ReadCells(width, height, [&](int x, int y) {
    const std::uint8_t* p = first_row + y * stride + x * bytes_per_pixel;
    return (p[0] + p[1] + p[2]) / 3;
  });
}

}  // namespace test_media
