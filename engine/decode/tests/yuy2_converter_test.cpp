/*
 * Checks Yuy2Converter three ways. A parameterised suite converts uniform frames of several
 * formats and sizes twice into a canary-filled buffer, building the scaler and then reusing it,
 * and requires the guard bytes past the picture to stay untouched while the last bytes are
 * written. A same-size 4:2:0 test compares every output byte with the textured source planes. A
 * refusal test requires false with nothing written. FrameHolder owns and frees each source frame.
 */
#include "engine/decode/yuy2_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace engine {
namespace {

constexpr std::uint8_t kCanary = 0xA7;
constexpr std::size_t kGuard = 256;

// Fills each buffer with one value, 100 + 20 * i (100, 120 and 140 for the three 4:2:0 planes),
// padding included, so no source sample equals kCanary.
struct FrameHolder {
  FrameHolder(AVPixelFormat format, int w, int h) {
    frame = av_frame_alloc();
    frame->format = format;
    frame->width = w;
    frame->height = h;
    // Alignment 0 lets libavutil choose it, so linesize may be wider than the picture.
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i) {
      std::memset(frame->buf[i]->data, 100 + 20 * i, frame->buf[i]->size);
    }
  }
  ~FrameHolder() { av_frame_free(&frame); }
  AVFrame* frame;
};

struct ConvertCase {
  AVPixelFormat format;
  int src_w, src_h, out_w, out_h;
};

// Builds names such as yuv420p_352x288_to_351x288, used for the instantiated test names and by
// PrintTo.
std::string Describe(const ConvertCase& c) {
  return std::string(av_get_pix_fmt_name(c.format)) + "_" + std::to_string(c.src_w) + "x" +
         std::to_string(c.src_h) + "_to_" + std::to_string(c.out_w) + "x" +
         std::to_string(c.out_h);
}

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << Describe(c); }

class ConvertBounds : public testing::TestWithParam<ConvertCase> {};

// The scaler stores whole runs of pixels; whatever the widths, nothing lands past the picture.
TEST_P(ConvertBounds, WritesTheWholePictureAndNothingPastIt) {
  const ConvertCase c = GetParam();
  FrameHolder src(c.format, c.src_w, c.src_h);
  ASSERT_NE(src.frame->data[0], nullptr);
  // The exact YUY2 size at two bytes per pixel: 351 x 288 gives 202176.
  const std::size_t size = static_cast<std::size_t>(c.out_w) * c.out_h * 2;
  std::vector<std::uint8_t> out(size + kGuard, kCanary);
  Yuy2Converter converter;
  for (int round = 0; round < 2; ++round) {  // the second round reuses the cached scaler
    ASSERT_TRUE(converter.Convert(*src.frame, out.data(), c.out_w, c.out_h));
    std::size_t touched_guard = 0;
    for (std::size_t i = size; i < out.size(); ++i) touched_guard += out[i] != kCanary;
    EXPECT_EQ(touched_guard, 0u);
    // The last row was written (the source is nowhere 0xA7).
    EXPECT_NE(out[size - 2], kCanary);
    EXPECT_NE(out[size - 1], kCanary);
  }
}

// Covers the same-size interleave, output widths that are not multiples of 16, odd source sizes, a
// downscale to 17x16, full-range YUVJ, 4:2:2, NV12 scaled up and grey.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvertBounds,
    testing::Values(ConvertCase{AV_PIX_FMT_YUV420P, 352, 288, 352, 288},
                    ConvertCase{AV_PIX_FMT_YUV420P, 352, 288, 351, 288},
                    ConvertCase{AV_PIX_FMT_YUV420P, 360, 288, 360, 288},
                    ConvertCase{AV_PIX_FMT_YUV420P, 350, 290, 350, 290},
                    ConvertCase{AV_PIX_FMT_YUV420P, 351, 287, 351, 287},
                    ConvertCase{AV_PIX_FMT_YUV420P, 1920, 1080, 17, 16},
                    ConvertCase{AV_PIX_FMT_YUVJ420P, 352, 288, 346, 288},
                    ConvertCase{AV_PIX_FMT_YUV422P, 704, 576, 702, 576},
                    ConvertCase{AV_PIX_FMT_NV12, 176, 144, 1920, 1080},
                    ConvertCase{AV_PIX_FMT_GRAY8, 100, 100, 99, 99}),
    [](const auto& info) { return Describe(info.param); });

// A textured 4:2:0 picture of the output's own size is only interleaved: every luma sample as
// it is, and chroma row k serving picture rows 2k and 2k+1, whatever the width's remainder.
TEST(Convert, SameSize420IsItsPlanesInterleaved) {
  // Every width is even, so Interleaves holds; several of them (18, 30, 46, 702) are not multiples
  // of 16.
  const std::pair<int, int> sizes[] = {{704, 576}, {352, 288}, {1920, 1080}, {18, 16},
                                       {30, 18},   {46, 20},   {702, 574}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    FrameHolder src(AV_PIX_FMT_YUV420P, w, h);
    // A linear congruential sequence from a fixed seed gives the same texture on every run; its
    // top byte fills each plane, stride padding included.
    std::uint32_t seed = 99;
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? h : h / 2;
      for (int b = 0; b < src.frame->linesize[plane] * rows; ++b) {
        seed = seed * 1664525u + 1013904223u;
        src.frame->data[plane][b] = static_cast<std::uint8_t>(seed >> 24);
      }
    }
    const std::size_t size = static_cast<std::size_t>(w) * h * 2;
    std::vector<std::uint8_t> got(size);
    Yuy2Converter converter;
    ASSERT_TRUE(converter.Convert(*src.frame, got.data(), w, h));

    const AVFrame& f = *src.frame;
    // Stays -1 while every row matches; otherwise it holds the first mismatching row and the scan
    // stops there.
    int first_row = -1;
    for (int y = 0; y < h && first_row < 0; ++y) {
      const std::uint8_t* row = got.data() + static_cast<std::size_t>(y) * w * 2;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t luma = f.data[0][y * f.linesize[0] + x];
        // In each output pair, the byte after an even pixel's luma is U and the byte after an odd
        // pixel's luma is V. Both come from chroma column x / 2 of chroma row y / 2, so pixel x =
        // 5, y = 3 must carry V from row 1, column 2.
        const int plane = x % 2 == 0 ? 1 : 2;
        const std::uint8_t* chroma = f.data[plane] + (y / 2) * f.linesize[plane];
        if (row[2 * x] != luma || row[2 * x + 1] != chroma[x / 2]) {
          first_row = y;
          break;
        }
      }
    }
    EXPECT_EQ(first_row, -1) << "first row that differs";
  }
}

// Each call below must fail before anything is written: a frame with no size or buffers, a format
// of AV_PIX_FMT_NONE, a null output, and a zero output width.
TEST(Convert, RefusesFramesItCannotConvert) {
  Yuy2Converter converter;
  std::vector<std::uint8_t> out(352 * 288 * 2, kCanary);
  AVFrame* empty = av_frame_alloc();
  EXPECT_FALSE(converter.Convert(*empty, out.data(), 352, 288));
  FrameHolder unsupported(AV_PIX_FMT_YUV420P, 64, 64);
  unsupported.frame->format = AV_PIX_FMT_NONE;
  EXPECT_FALSE(converter.Convert(*unsupported.frame, out.data(), 352, 288));
  FrameHolder ok(AV_PIX_FMT_YUV420P, 64, 64);
  EXPECT_FALSE(converter.Convert(*ok.frame, nullptr, 352, 288));
  EXPECT_FALSE(converter.Convert(*ok.frame, out.data(), 0, 288));
  // No refused call may have touched the buffer.
  for (const std::uint8_t b : out) ASSERT_EQ(b, kCanary);
  av_frame_free(&empty);
}

}  // namespace
}  // namespace engine
