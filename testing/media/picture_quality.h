#pragma once
// What the drawing tests compare against: libswscale's bilinear blit of a YUY2 picture into
// 32-bit colour, the peak signal-to-noise ratio of two pictures, and moving YUY2 pictures to
// draw (decoded numbered clips, and a coloured pattern that moves with the frame number).

#include <cstdint>
#include <vector>

#include "testing/media/video_clip.h"

namespace test_media {

struct Yuy2Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // rows of width x 2 bytes
};

// The clip's pictures as its decoder gives them, converted to YUY2 by libswscale.
std::vector<Yuy2Picture> DecodeClipToYuy2(const ClipOptions& options);

// Gratings, a colour ramp and a bar that all move with `frame` (width even).
Yuy2Picture MovingPicture(int width, int height, int frame);

// libswscale's bilinear scale and conversion into bytes blue, green, red, opaque; rows of
// width x 4 bytes.
std::vector<std::uint8_t> BilinearBgra(const Yuy2Picture& picture, int width, int height);

// PSNR in dB over the blue, green and red bytes of two pictures of the same size (99 for
// identical ones).
double PsnrBgr(const std::uint8_t* a, int a_pitch, const std::uint8_t* b, int b_pitch, int width,
               int height);

}  // namespace test_media
