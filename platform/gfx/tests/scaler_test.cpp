// Pixels written past the cache (for a window's thread to read next) are the pixels written
// plainly, on both routes, whatever the destination's alignment and the pane's width, and
// nothing outside the pane is touched.

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/scaler.h"

namespace platform::gfx {
namespace {

struct Picture {
  Picture(int w, int h) : size{w, h}, y(std::size_t(w) * h), u(y.size() / 4), v(y.size() / 4),
                          yuy2(y.size() * 2) {
    std::mt19937 random(static_cast<unsigned>(w * 31 + h));
    for (auto* plane : {&y, &u, &v, &yuy2}) {
      for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
    }
  }
  PlanarPicture Planes() const {
    return {y.data(), size.width, u.data(), size.width / 2, v.data(), size.width / 2, size};
  }
  Size size;
  std::vector<std::uint8_t> y, u, v, yuy2;
};

TEST(ScalerStream, StreamedPixelsAreThePlainOnesAndStayInsideThePane) {
  constexpr std::uint8_t kGuard = 0x5A;
  const Picture picture(704, 576);
  for (const Size pane : {Size{237, 132}, Size{428, 250}, Size{477, 267}, Size{957, 537},
                          Size{7, 5}}) {
    for (const bool planar : {true, false}) {
      // The planar route leaves a pane shrunk a hundred times to the packed one.
      if (planar && pane.width < 16) continue;
      for (const int offset : {0, 2, 4, 12}) {
        SCOPED_TRACE(testing::Message() << pane.width << "x" << pane.height
                                        << (planar ? " from the planes" : " from YUY2")
                                        << ", pixels from byte " << offset);
        // Rows a few bytes longer than the pane, the pane from `offset`: heads and tails that
        // do not fall on 16-byte lines, and (2) pixels that do not fall on four bytes.
        const int pitch = pane.width * 4 + 20;
        std::vector<std::uint8_t> plain(std::size_t(pitch) * pane.height + 32, kGuard);
        std::vector<std::uint8_t> streamed(plain.size(), kGuard);
        Scaler a, b;
        auto draw = [&](Scaler& s, std::uint8_t* dst, bool stream) {
          return planar ? s.I420ToXrgb(picture.Planes(), dst, pitch, pane,
                                       TextureFilter::kLinear, stream)
                        : s.Yuy2ToXrgb(picture.yuy2.data(), picture.size.width * 2,
                                       picture.size, dst, pitch, pane, TextureFilter::kLinear,
                                       stream);
        };
        ASSERT_TRUE(draw(a, plain.data() + offset, false));
        ASSERT_TRUE(draw(b, streamed.data() + offset, true));
        EXPECT_EQ(plain, streamed);
        for (int y = 0; y < pane.height; ++y) {
          const std::uint8_t* row = streamed.data() + std::size_t(y) * pitch;
          for (int x = 0; x < pitch; ++x) {
            const bool inside = x >= offset && x < offset + pane.width * 4;
            if (!inside) {
              ASSERT_EQ(row[x], kGuard) << "row " << y << " byte " << x;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform::gfx
