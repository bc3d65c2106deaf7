#pragma once
// A time stamp on a picture drawn from the codec's planes. The planes stay the codec's (later
// pictures are predicted from them), so the stamp goes on a copy of the luma rows it covers,
// which the renderer reads in their place.

#include <cstdint>
#include <vector>

#include "engine/media/osd_text.h"
#include "platform/gfx/types.h"

namespace engine {

// Copies the luma rows of `planes` from `top` on that a line of glyphs covers into `band`,
// writes `text` on them at column `x`, and points `planes` at them. Nothing where no row of
// the picture lies at `top` or below.
void StampLumaBand(const COsdText& overlay, const char* text, int x, int top,
                   std::vector<std::uint8_t>& band, platform::gfx::PlanarPicture* planes);

}  // namespace engine
