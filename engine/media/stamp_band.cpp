/*
 * Copies the luma rows a stamp covers into a separate buffer and draws the text there. It then
 * points the picture's band fields at that buffer, so the codec's own planes stay untouched.
 */
#include "engine/media/stamp_band.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace engine {

void StampLumaBand(const COsdText& overlay, const char* text, int x, int top,
                   std::vector<std::uint8_t>& band, platform::gfx::PlanarPicture* planes) {
  const int width = planes->size.width;
  // At most one glyph's height: height 576 with top 570 gives 6 rows. With fewer than 12 rows the
  // draw writes nothing, and the band is a plain copy.
  const int rows = std::clamp(planes->size.height - top, 0, COsdText::kGlyphHeight);
  if (rows == 0 || top < 0 || width <= 0) return;
  band.resize(static_cast<std::size_t>(width) * rows);
  for (int r = 0; r < rows; ++r) {
    std::memcpy(band.data() + static_cast<std::size_t>(r) * width,
                planes->y + static_cast<std::ptrdiff_t>(top + r) * planes->y_pitch,
                static_cast<std::size_t>(width));
  }
  overlay.DrawTextOnLuma(text, band.data(), width, x, 0, width, rows);
  planes->y_band = band.data();
  planes->y_band_pitch = width;
  planes->y_band_top = top;
  planes->y_band_rows = rows;
}

}  // namespace engine
