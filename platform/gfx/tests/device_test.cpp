/*
 * Tests the device's blits, scenes, fonts and swap chains against pictures built here. Each test
 * gets a fresh device over a 320 x 240 image window, fills surfaces through LockRect and
 * UnlockRect while stepping by the pitch, then runs a StretchRect, StretchPlanar, StretchPicture,
 * font draw or present, and reads the result back through Surface::Image or the window's Snapshot.
 * Expected pixels come from fixed colour pairs, from libyuv's conversion of a single pixel, from a
 * reference bilinear picture compared by PSNR, or from a second route through the device that must
 * give identical bytes. Refusals are checked as negative results, and every lock is released
 * before the next blit, since a blit from or to a locked surface fails.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include <QColor>
#include <QPainter>
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include "platform/gfx/device.h"
#include "platform/gfx/font.h"
#include "platform/gfx/image_target.h"
#include "testing/media/picture_quality.h"

namespace platform::gfx {
namespace {

// One studio-range colour; Fill writes its luma to both pixels of every YUY2 pair and its U and V
// once per pair.
struct Yuv {
  std::uint8_t y, u, v;
};

// Fills the visible part of each row with one colour and the padding beyond it with white, so
// that a reader ignoring the pitch shows white.
void Fill(Surface& surface, Yuv colour) {
  // An ASSERT inside a void helper returns from Fill only, so a failed lock leaves the surface
  // unfilled while the calling test keeps running.
  Surface::LockedRect locked;
  ASSERT_EQ(surface.LockRect(&locked), kOk);
  for (int row = 0; row < surface.Height(); ++row) {
    std::uint8_t* line = locked.bits + row * locked.pitch;
    // x steps by two because a YUY2 pair is four bytes (Y0 U Y1 V) covering two pixels; this
    // relies on YUY2 surfaces having an even width.
    for (int x = 0; x < surface.Width(); x += 2) {
      std::uint8_t* pair = line + x * 2;
      pair[0] = colour.y;
      pair[1] = colour.u;
      pair[2] = colour.y;
      pair[3] = colour.v;
    }
    // b steps by two from the end of the visible row, so even bytes get luma 235 and odd bytes get
    // chroma 128. With a 64-byte pitch, a 22-pixel row fills bytes 0 to 43 with the colour and
    // bytes 44 to 63 with white.
    for (int b = surface.Width() * 2; b < locked.pitch; b += 2) {
      line[b] = 235;
      line[b + 1] = 128;
    }
  }
  // The unlock must come before any blit from this surface, because a blit from a locked surface
  // is refused.
  surface.UnlockRect();
}

// Compares red, green and blue separately within the tolerance and ignores alpha; `what` names the
// failing case in the message.
void ExpectNear(QRgb got, QRgb want, int tolerance, const char* what) {
  EXPECT_NEAR(qRed(got), qRed(want), tolerance) << what;
  EXPECT_NEAR(qGreen(got), qGreen(want), tolerance) << what;
  EXPECT_NEAR(qBlue(got), qBlue(want), tolerance) << what;
}

// A 64 x 16 YUY2 surface, white on the left half and black on the right.
std::unique_ptr<Surface> WhiteAndBlackHalves(Device& device) {
  // Columns 0 to 31 get luma 235 and columns 32 to 63 get luma 16, all with chroma 128, so both
  // halves are neutral grey levels. Returns null if creation or locking fails, and callers ASSERT
  // on that.
  auto src = device.CreateOffscreenPlainSurface(64, 16, Format::kYuy2);
  Surface::LockedRect locked;
  if (!src || src->LockRect(&locked) != kOk) return nullptr;
  for (int row = 0; row < 16; ++row) {
    for (int x = 0; x < 64; ++x) {
      locked.bits[row * locked.pitch + x * 2] = x < 32 ? 235 : 16;
      locked.bits[row * locked.pitch + x * 2 + 1] = 128;
    }
  }
  src->UnlockRect();
  return src;
}

// Members are initialised in declaration order, so window_ exists before Device::Create is given
// its address.
class DeviceTest : public testing::Test {
 protected:
  ImagePresentTarget window_{{320, 240}};
  std::unique_ptr<Device> device_ = Device::Create(&window_);
};

// A device needs somewhere to present, so a null window gives no device.
TEST(DeviceCreate, NeedsAWindow) { EXPECT_EQ(Device::Create(nullptr), nullptr); }

// The 22 x 6 source is shrunk across to 13 and enlarged down to 7, so both directions of the
// linear filter are exercised in one blit.
TEST_F(DeviceTest, StretchRectConvertsStudioRangeColours) {
  struct Case {
    const char* name;
    Yuv yuv;
    QRgb rgb;
  };
  // Each studio-range triple should convert to the full-range primary or grey beside it; a
  // tolerance of 4 per channel allows for conversion rounding.
  const Case cases[] = {
      {"black", {16, 128, 128}, qRgb(0, 0, 0)},     {"white", {235, 128, 128}, qRgb(255, 255, 255)},
      {"red", {81, 90, 240}, qRgb(255, 0, 0)},      {"green", {145, 54, 34}, qRgb(0, 255, 0)},
      {"blue", {41, 240, 110}, qRgb(0, 0, 255)},    {"grey", {126, 128, 128}, qRgb(128, 128, 128)},
  };
  auto src = device_->CreateOffscreenPlainSurface(22, 6, Format::kYuy2);
  auto dst = device_->CreateOffscreenPlainSurface(13, 7, Format::kX8R8G8B8);
  for (const Case& c : cases) {
    Fill(*src, c.yuv);
    ASSERT_EQ(device_->StretchRect(src.get(), dst.get(), TextureFilter::kLinear), kOk);
    const QImage image = dst->Image();
    ExpectNear(image.pixel(0, 0), c.rgb, 4, c.name);
    // (12, 6) is the last column and row. A filter that read past the visible width would take in
    // Fill's white padding, which would show in the black and primary cases.
    ExpectNear(image.pixel(12, 6), c.rgb, 4, c.name);  // right edge: no padding bled in
    EXPECT_EQ(qAlpha(image.pixel(6, 3)), 255) << c.name;
  }
}

// Enlarging 64 columns to 200 puts the source edge at column 32 on output x = 32 * 200 / 64 = 100.
// The checked pixels at 10 and 90 lie in white, those at 110 and 199 lie in black, and the blended
// columns near 100 are left unchecked.
TEST_F(DeviceTest, StretchRectScalesLeftAndRightHalves) {
  auto src = WhiteAndBlackHalves(*device_);
  ASSERT_TRUE(src);
  auto dst = device_->CreateOffscreenPlainSurface(200, 50, Format::kX8R8G8B8);
  ASSERT_EQ(device_->StretchRect(src.get(), dst.get(), TextureFilter::kLinear), kOk);
  const QImage image = dst->Image();
  EXPECT_GT(qGray(image.pixel(10, 25)), 240);
  EXPECT_GT(qGray(image.pixel(90, 25)), 240);
  EXPECT_LT(qGray(image.pixel(110, 25)), 15);
  EXPECT_LT(qGray(image.pixel(199, 49)), 15);
}

// A blit keeps the picture libswscale's bilinear blit gives (PSNR at least 35 dB) on moving,
// coloured pictures: odd pane widths, even ones, shrunk more and less than twofold, enlarged.
TEST_F(DeviceTest, StretchRectKeepsThePictureOfABilinearBlit) {
  struct Case {
    Size src, dst;
  };
  // These cover odd and even widths (477, 478), shrinks under twofold (704 to 477) and near
  // threefold (704 to 237), a sevenfold shrink (704 to 101), enlargements (64 to 201, 352 to 957),
  // and a height-only shrink with the width kept (704 x 576 to 704 x 300).
  const Case cases[] = {
      {{704, 576}, {477, 267}}, {{704, 576}, {237, 132}},   {{704, 576}, {478, 268}},
      {{704, 576}, {101, 77}},  {{64, 48}, {201, 151}},     {{704, 576}, {1918, 1078}},
      {{1920, 1080}, {477, 267}}, {{352, 288}, {957, 537}}, {{704, 576}, {704, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src.width << "x" << c.src.height << " to "
                                    << c.dst.width << "x" << c.dst.height);
    auto src = device_->CreateOffscreenPlainSurface(c.src.width, c.src.height, Format::kYuy2);
    auto dst = device_->CreateOffscreenPlainSurface(c.dst.width, c.dst.height,
                                                    Format::kX8R8G8B8);
    // Source and destination are reused across three frames, so the second and third blits run
    // with whatever the scaler prepared for this pair of sizes on the first.
    for (int frame = 0; frame < 3; ++frame) {
      const auto picture = test_media::MovingPicture(c.src.width, c.src.height, frame * 7);
      Surface::LockedRect locked;
      ASSERT_EQ(src->LockRect(&locked), kOk);
      // Copied row by row because the picture's rows are packed width * 2 bytes apart while the
      // surface's rows are a pitch apart.
      for (int row = 0; row < c.src.height; ++row) {
        std::memcpy(locked.bits + row * locked.pitch,
                    picture.bytes.data() + static_cast<std::size_t>(row) * c.src.width * 2,
                    static_cast<std::size_t>(c.src.width) * 2);
      }
      src->UnlockRect();
      ASSERT_EQ(device_->StretchRect(src.get(), dst.get(), TextureFilter::kLinear), kOk);
      // The reference is made from the same packed picture at the destination size; the output's
      // bytesPerLine is passed as its stride, so its row padding is not compared.
      const auto want = test_media::BilinearBgra(picture, c.dst.width, c.dst.height);
      const QImage got = dst->Image();
      EXPECT_GE(test_media::PsnrBgr(got.constBits(), static_cast<int>(got.bytesPerLine()),
                                    want.data(), c.dst.width * 4, c.dst.width, c.dst.height),
                35.0)
          << "frame " << frame;
    }
  }
}

// A flat picture stays exactly its level whichever way it is scaled: no filter darkens white
// or lifts black (weights that do not add up to one would).
TEST_F(DeviceTest, StretchRectKeepsFlatWhiteAndBlackExact) {
  // One 1280 x 720 source goes to two enlargements and three shrinks, 704 x 300 among them, so
  // both filter directions are checked with flat input.
  const Size sizes[] = {{1918, 1078}, {1600, 1000}, {477, 267}, {237, 133}, {704, 300}};
  auto src = device_->CreateOffscreenPlainSurface(1280, 720, Format::kYuy2);
  for (const Size dst_size : sizes) {
    auto dst = device_->CreateOffscreenPlainSurface(dst_size.width, dst_size.height,
                                                    Format::kX8R8G8B8);
    // Exact equality here, not a tolerance: studio 235 must become 255 and 16 must become 0 in
    // every channel.
    for (const auto& [level, rgb] : {std::pair{235, 255}, std::pair{16, 0}}) {
      Fill(*src, {static_cast<std::uint8_t>(level), 128, 128});
      ASSERT_EQ(device_->StretchRect(src.get(), dst.get(), TextureFilter::kLinear), kOk);
      const QImage image = dst->Image();
      // Both corners, where taps are clamped at the picture's edges, and the centre, where every
      // weight lies inside the picture.
      for (const QPoint p : {QPoint(0, 0), QPoint(dst_size.width / 2, dst_size.height / 2),
                             QPoint(dst_size.width - 1, dst_size.height - 1)}) {
        EXPECT_EQ(image.pixel(p), qRgb(rgb, rgb, rgb))
            << dst_size.width << "x" << dst_size.height << " level " << level;
      }
    }
  }
}

// The same from the codec's planes, with every filter along the rows (one tap, enlarging, and
// shrinking with and without halving first), at the levels that fill a byte: full-range white
// is where a sum of weighed samples would overflow or saturate first.
TEST_F(DeviceTest, StretchPlanarKeepsFlatLevelsExact) {
  // Chroma planes are half size each way (4:2:0) and held at 128, so only luma varies between
  // levels.
  constexpr int kW = 704, kH = 576;
  std::vector<std::uint8_t> y(kW * kH), u(kW / 2 * kH / 2, 128), v(u.size(), 128);
  const PlanarPicture planes{y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, {kW, kH}};
  // 704 x 576 point is an unscaled copy; 1000 x 500 enlarges across while the height shrinks; 600
  // x 400 shrinks under twofold; 88 x 72 is an eightfold shrink, 704 / 88 = 8, the case for
  // halving a row three times (704, 352, 176, 88) before filtering.
  const std::tuple<int, int, TextureFilter> cases[] = {
      {704, 576, TextureFilter::kPoint}, {237, 132, TextureFilter::kPoint},
      {1000, 500, TextureFilter::kLinear}, {600, 400, TextureFilter::kLinear},
      {417, 232, TextureFilter::kLinear}, {237, 132, TextureFilter::kLinear},
      {88, 72, TextureFilter::kLinear}};
  // 0 and 255 lie outside the studio range, so clamping and the largest weighted sums are
  // exercised as well as 16 and 235.
  for (const int level : {0, 16, 235, 255}) {
    std::fill(y.begin(), y.end(), static_cast<std::uint8_t>(level));
    std::uint8_t one[4];
    const std::uint8_t grey = 128;
    const auto luma = static_cast<std::uint8_t>(level);
    // The expected colour is libyuv's own conversion of one pixel with neutral chroma. ARGB bytes
    // lie in memory as blue, green, red, alpha, hence one[2] is red.
    libyuv::I444ToARGB(&luma, 1, &grey, 1, &grey, 1, one, 4, 1, 1);
    const QRgb want = qRgb(one[2], one[1], one[0]);
    for (const auto& [width, height, filter] : cases) {
      auto dst = device_->CreateOffscreenPlainSurface(width, height, Format::kX8R8G8B8);
      ASSERT_EQ(device_->StretchPlanar(planes, dst.get(), filter), kOk);
      const QImage image = dst->Image();
      int wrong = 0;
      for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
          // Only the low 24 bits are compared, so alpha is ignored; wrong pixels are counted
          // rather than reported one by one.
          wrong += (image.pixel(x, row) & 0xffffff) != (want & 0xffffff);
        }
      }
      EXPECT_EQ(wrong, 0) << width << "x" << height << " level " << level << " filter "
                          << static_cast<int>(filter);
    }
  }
}

// Stretching a picture from memory gives what a copy into the surface and a StretchRect give,
// at the same size, shrunk and enlarged.
TEST_F(DeviceTest, StretchPictureIsTheCopyAndTheBlit) {
  // Same size, a shrink, an enlargement to odd sizes, and a height-only shrink to 352 x 100.
  const Size sizes[] = {{352, 288}, {237, 132}, {1001, 801}, {352, 100}};
  const auto picture = test_media::MovingPicture(352, 288, 5);
  for (const Size dst_size : sizes) {
    SCOPED_TRACE(testing::Message() << dst_size.width << "x" << dst_size.height);
    auto copied = device_->CreateOffscreenPlainSurface(352, 288, Format::kYuy2);
    auto want = device_->CreateOffscreenPlainSurface(dst_size.width, dst_size.height,
                                                     Format::kX8R8G8B8);
    auto got = device_->CreateOffscreenPlainSurface(dst_size.width, dst_size.height,
                                                    Format::kX8R8G8B8);
    Surface::LockedRect locked;
    ASSERT_EQ(copied->LockRect(&locked), kOk);
    for (int row = 0; row < 288; ++row) {
      // 704 bytes is one packed row of 352 YUY2 pixels, and the picture's rows lie 704 bytes
      // apart.
      std::memcpy(locked.bits + row * locked.pitch, picture.bytes.data() + row * 704, 704);
    }
    copied->UnlockRect();
    ASSERT_EQ(device_->StretchRect(copied.get(), want.get(), TextureFilter::kLinear), kOk);
    ASSERT_EQ(device_->StretchPicture(picture.bytes.data(), {352, 288}, got.get(),
                                      TextureFilter::kLinear),
              kOk);
    // Whole-image equality: the picture-from-memory route and the copy-then-blit route must
    // produce the same bytes.
    EXPECT_EQ(got->Image(), want->Image());
  }
  // No picture, a size no YUY2 picture has, a locked or a YUY2 target: refused.
  auto back = device_->CreateOffscreenPlainSurface(100, 100, Format::kX8R8G8B8);
  auto yuy2 = device_->CreateOffscreenPlainSurface(100, 100, Format::kYuy2);
  // 351 is odd, which no YUY2 picture can be since pixels come in pairs; zero width or height is
  // empty.
  const Size wrong_sizes[] = {{351, 288}, {0, 288}, {352, 0}};
  EXPECT_LT(device_->StretchPicture(nullptr, {352, 288}, back.get(), TextureFilter::kLinear), 0);
  for (const Size size : wrong_sizes) {
    EXPECT_LT(device_->StretchPicture(picture.bytes.data(), size, back.get(),
                                      TextureFilter::kLinear),
              0);
  }
  EXPECT_LT(device_->StretchPicture(picture.bytes.data(), {352, 288}, yuy2.get(),
                                    TextureFilter::kLinear),
            0);
  Surface::LockedRect locked;
  ASSERT_EQ(back->LockRect(&locked), kOk);
  // The target is still locked here, so the stretch must be refused; it is unlocked right after.
  EXPECT_LT(device_->StretchPicture(picture.bytes.data(), {352, 288}, back.get(),
                                    TextureFilter::kLinear),
            0);
  back->UnlockRect();
}

// A band of luma rows written on beside the codec's planes is drawn as if those rows of the
// plane had been written: wherever the band lies against the rows each output row reads.
TEST_F(DeviceTest, StretchPlanarDrawsTheWrittenBandInPlaceOfThePlanesRows) {
  // Builds 4:2:0 planes from the packed picture: luma from every even byte, and U and V from each
  // pair on even rows only, so odd rows' chroma is dropped.
  constexpr int kW = 352, kH = 288;
  const auto picture = test_media::MovingPicture(kW, kH, 5);
  std::vector<std::uint8_t> y(kW * kH), u(kW / 2 * kH / 2), v(u.size());
  for (int row = 0; row < kH; ++row) {
    for (int x = 0; x < kW; ++x) {
      y[row * kW + x] = picture.bytes[row * kW * 2 + x * 2];
      if (row % 2 == 0 && x % 2 == 0) {
        u[row / 2 * kW / 2 + x / 2] = picture.bytes[row * kW * 2 + x * 2 + 1];
        v[row / 2 * kW / 2 + x / 2] = picture.bytes[row * kW * 2 + x * 2 + 3];
      }
    }
  }
  const PlanarPicture plain{y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, {kW, kH}};
  struct Case {
    Size dst;
    int top, rows;
  };
  // Bands in the middle (10 + 12), at the top (0 + 5), ending exactly on the last row (283 + 5 =
  // 288), a single row at full size, a wide band under a heavy shrink, and the whole plane (0 +
  // kH) for an odd-width target.
  const Case cases[] = {{{237, 132}, 10, 12}, {{300, 200}, 0, 5},   {{210, 61}, 283, 5},
                        {{352, 288}, 7, 1},   {{250, 72}, 100, 40}, {{351, 17}, 0, kH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dst.width << "x" << c.dst.height << " band " << c.top
                                    << "+" << c.rows);
    // The band: the same rows, inverted, in a buffer of its own with a wider pitch.
    const int pitch = kW + 16;
    std::vector<std::uint8_t> band(static_cast<std::size_t>(pitch) * c.rows, 0);
    std::vector<std::uint8_t> written = y;
    for (int r = 0; r < c.rows; ++r) {
      for (int x = 0; x < kW; ++x) {
        // Band and written plane receive the same byte, so `got` and `want` must agree; inverting
        // makes the band differ from the plain plane.
        const auto inverted = static_cast<std::uint8_t>(251 - y[(c.top + r) * kW + x]);
        band[r * pitch + x] = inverted;
        written[(c.top + r) * kW + x] = inverted;
      }
    }
    // `banded` keeps the original luma plane and names the band beside it, while `rewritten`
    // carries the inverted rows inside the plane itself.
    PlanarPicture banded = plain;
    banded.y_band = band.data();
    banded.y_band_pitch = pitch;
    banded.y_band_top = c.top;
    banded.y_band_rows = c.rows;
    PlanarPicture rewritten = plain;
    rewritten.y = written.data();
    auto got = device_->CreateOffscreenPlainSurface(c.dst.width, c.dst.height, Format::kX8R8G8B8);
    auto want = device_->CreateOffscreenPlainSurface(c.dst.width, c.dst.height, Format::kX8R8G8B8);
    auto untouched =
        device_->CreateOffscreenPlainSurface(c.dst.width, c.dst.height, Format::kX8R8G8B8);
    ASSERT_EQ(device_->StretchPlanar(banded, got.get(), TextureFilter::kLinear), kOk);
    ASSERT_EQ(device_->StretchPlanar(rewritten, want.get(), TextureFilter::kLinear),
              kOk);
    ASSERT_EQ(device_->StretchPlanar(plain, untouched.get(), TextureFilter::kLinear),
              kOk);
    EXPECT_EQ(got->Image(), want->Image());
    // Differing from the untouched draw shows that the band was actually read rather than ignored.
    EXPECT_NE(got->Image(), untouched->Image());
  }
  // A band reaching past the picture, or narrower than a row, is refused, nothing read.
  auto back = device_->CreateOffscreenPlainSurface(237, 132, Format::kX8R8G8B8);
  std::vector<std::uint8_t> band(kW * 4);
  // Cases: rows kH-3 to kH+1 run past the picture, a negative top, zero rows, and a pitch one byte
  // narrower than a luma row.
  for (const auto& [top, rows, pitch] :
       {std::tuple{kH - 3, 4, kW}, std::tuple{-1, 2, kW}, std::tuple{0, 0, kW},
        std::tuple{0, 2, kW - 1}}) {
    PlanarPicture lying = plain;
    lying.y_band = band.data();
    lying.y_band_top = top;
    lying.y_band_rows = rows;
    lying.y_band_pitch = pitch;
    EXPECT_LT(device_->StretchPlanar(lying, back.get(), TextureFilter::kLinear), 0)
        << top << "+" << rows << " pitch " << pitch;
  }
}

// Point filtering takes one source pixel per output pixel: a picture of two flat halves stays
// two flat halves with nothing in between.
TEST_F(DeviceTest, StretchRectWithPointFilterBlendsNothing) {
  // 64 x 16 goes to 27 x 9, so neither direction divides evenly; row 4 must hold only pure white
  // or pure black pixels.
  auto src = WhiteAndBlackHalves(*device_);
  ASSERT_TRUE(src);
  auto dst = device_->CreateOffscreenPlainSurface(27, 9, Format::kX8R8G8B8);
  ASSERT_EQ(device_->StretchRect(src.get(), dst.get(), TextureFilter::kPoint), kOk);
  const QImage image = dst->Image();
  for (int x = 0; x < 27; ++x) {
    const int grey = qGray(image.pixel(x, 4));
    EXPECT_TRUE(grey == 255 || grey == 0) << x << ": " << grey;
  }
}

// A 32-bit source cannot be blitted into YUY2, and a null source is refused. The last blit
// succeeds after the unlock, which shows the earlier refusal came from the lock.
TEST_F(DeviceTest, StretchRectRefusesLockedOrMismatchedSurfaces) {
  auto yuy2 = device_->CreateOffscreenPlainSurface(16, 16, Format::kYuy2);
  auto back = device_->CreateOffscreenPlainSurface(16, 16, Format::kX8R8G8B8);
  EXPECT_LT(device_->StretchRect(back.get(), yuy2.get(), TextureFilter::kLinear), 0);
  EXPECT_LT(device_->StretchRect(nullptr, back.get(), TextureFilter::kLinear), 0);
  Surface::LockedRect locked;
  yuy2->LockRect(&locked);
  EXPECT_LT(device_->StretchRect(yuy2.get(), back.get(), TextureFilter::kLinear), 0);
  yuy2->UnlockRect();
  EXPECT_EQ(device_->StretchRect(yuy2.get(), back.get(), TextureFilter::kLinear), kOk);
}

// Scenes fail without a render target, a YUY2 surface cannot be one, a second BeginScene fails,
// and the target cannot be changed mid-scene.
TEST_F(DeviceTest, SceneNeedsARenderTargetAndDoesNotNest) {
  EXPECT_LT(device_->BeginScene(), 0);
  EXPECT_LT(device_->EndScene(), 0);
  auto back = device_->CreateOffscreenPlainSurface(16, 16, Format::kX8R8G8B8);
  auto yuy2 = device_->CreateOffscreenPlainSurface(16, 16, Format::kYuy2);
  EXPECT_LT(device_->SetRenderTarget(yuy2.get()), 0);
  ASSERT_EQ(device_->SetRenderTarget(back.get()), kOk);
  ASSERT_EQ(device_->BeginScene(), kOk);
  EXPECT_LT(device_->BeginScene(), 0);
  EXPECT_LT(device_->SetRenderTarget(back.get()), 0);
  EXPECT_EQ(device_->EndScene(), kOk);
}

// Counts pixels of a colour family inside and outside a rectangle.
struct InkCount {
  int inside = 0;
  int outside = 0;
};

// Visits every pixel and counts the ink pixels inside and outside `area`; QRect::contains includes
// the last column and row of the rectangle.
InkCount CountInk(const QImage& image, const QRect& area, bool (*is_ink)(QRgb)) {
  InkCount count;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!is_ink(image.pixel(x, y))) continue;
      (area.contains(x, y) ? count.inside : count.outside)++;
    }
  }
  return count;
}

// Strong one-channel thresholds count only clearly coloured pixels, so faint anti-aliased edges
// and the black background are not counted as ink.
bool IsGreen(QRgb p) { return qGreen(p) > 120 && qRed(p) < 60 && qBlue(p) < 60; }
bool IsRed(QRgb p) { return qRed(p) > 120 && qGreen(p) < 60 && qBlue(p) < 60; }

// Rect is left, top, right, bottom: {1, 0, 150, 50} spans columns 1 to 149 and rows 0 to 49, which
// is QRect(1, 0, 149, 50). The second text is too long to fit, so ink outside proves clipping
// failed.
TEST_F(DeviceTest, FontDrawsOneLineInItsColourInsideTheRectangle) {
  auto font = Font::Create(device_.get(), {18, 700, "Tahoma"});
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->font().bold());
  struct Case {
    Color colour;
    bool (*is_ink)(QRgb);
    const char* text;
  };
  const Case cases[] = {{0xFF00FF00, IsGreen, "Camera 01"},
                        {0xFFFF0000, IsRed, "通道 2 recording a name far too long to fit"}};
  for (const Case& c : cases) {
    auto back = device_->CreateOffscreenPlainSurface(300, 120, Format::kX8R8G8B8);
    ASSERT_EQ(device_->SetRenderTarget(back.get()), kOk);
    ASSERT_EQ(device_->BeginScene(), kOk);
    EXPECT_GT(font->DrawText(c.text, {1, 0, 150, 50}, c.colour), 0);
    ASSERT_EQ(device_->EndScene(), kOk);
    const InkCount ink = CountInk(back->Image(), QRect(1, 0, 149, 50), c.is_ink);
    EXPECT_GT(ink.inside, 20) << c.text;
    EXPECT_EQ(ink.outside, 0) << c.text;
  }
}

// Over a picture, the line's coverage is laid on each pixel as source over: the colour where
// the text is solid, the picture where it is not, and each edge pixel's exact mix, rounded
// down (the fourth byte of each pixel untouched).
TEST_F(DeviceTest, FontBlendsItsLineOverThePictureBeneath) {
  auto font = Font::Create(device_.get(), {15, 400, "Tahoma"});
  ASSERT_TRUE(font);
  const Rect rect{3, 2, 130, 22};
  const Color colour = 0xFFFFC020;
  // The expected line is drawn by QPainter with the same font, colour and flags into a
  // premultiplied image the size of rect, 127 x 20.
  QImage line(rect.Width(), rect.Height(), QImage::Format_ARGB32_Premultiplied);
  line.fill(Qt::transparent);
  {
    QPainter painter(&line);
    painter.setFont(font->font());
    painter.setPen(QColor::fromRgba(colour));
    painter.drawText(line.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     "12:34:56 Camera 07");
  }
  auto back = device_->CreateOffscreenPlainSurface(141, 30, Format::kX8R8G8B8);
  Surface::LockedRect locked;
  ASSERT_EQ(back->LockRect(&locked), kOk);
  // A fixed seed makes the random background the same on every run; the fourth byte of each pixel
  // is random too, so leaving it untouched is a real check.
  std::srand(7);
  for (int row = 0; row < back->Height(); ++row) {
    for (int b = 0; b < back->Width() * 4; ++b) {
      locked.bits[row * locked.pitch + b] = static_cast<std::uint8_t>(std::rand());
    }
  }
  back->UnlockRect();
  // copy() detaches the pixels, since Image shares the surface's memory; without it `before` would
  // also show the drawn text.
  const QImage before = back->Image().copy();
  ASSERT_EQ(device_->SetRenderTarget(back.get()), kOk);
  ASSERT_EQ(device_->BeginScene(), kOk);
  EXPECT_GT(font->DrawText("12:34:56 Camera 07", rect, colour), 0);
  ASSERT_EQ(device_->EndScene(), kOk);
  const QImage after = back->Image();
  int mixed = 0, wrong = 0;
  for (int y = 0; y < after.height(); ++y) {
    const std::uint8_t* was = before.constScanLine(y);
    const std::uint8_t* got = after.constScanLine(y);
    for (int x = 0; x < after.width(); ++x) {
      std::uint8_t want[4];
      std::memcpy(want, was + 4 * x, 4);
      const bool under = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      if (under) {
        // Premultiplied bytes: blue, green, red, alpha.
        const std::uint8_t* p = line.constScanLine(y - rect.top) + 4 * (x - rect.left);
        // Source over with premultiplied colour. For example p[c] = 100, alpha 128 and a
        // background of 200 give keep = 127, and 100 + (200 * 127 + 127) / 255 = 100 + 100 = 200.
        const int keep = 255 - p[3];
        for (int c = 0; c < 3; ++c) {
          want[c] = static_cast<std::uint8_t>(p[c] + (want[c] * keep + 127) / 255);
        }
        // Edge pixels that are neither fully solid nor empty; at least 20 are required so the
        // blend arithmetic is actually tested.
        if (keep > 0 && keep < 255) ++mixed;
      }
      // All four bytes are compared, so pixels outside rect must be unchanged and the fourth byte
      // must keep its random value.
      wrong += std::memcmp(want, got + 4 * x, 4) != 0;
    }
  }
  EXPECT_GT(mixed, 20);
  EXPECT_EQ(wrong, 0);
}

TEST_F(DeviceTest, FontDrawsNothingWithoutSceneOrText) {
  auto font = Font::Create(device_.get(), {18, 700, "Tahoma"});
  ASSERT_TRUE(font);
  auto back = device_->CreateOffscreenPlainSurface(200, 60, Format::kX8R8G8B8);
  // No scene is open, so nothing is drawn and the count is 0.
  EXPECT_EQ(font->DrawText("outside a scene", {1, 0, 150, 50}, 0xFF00FF00), 0);
  ASSERT_EQ(device_->SetRenderTarget(back.get()), kOk);
  ASSERT_EQ(device_->BeginScene(), kOk);
  EXPECT_EQ(font->DrawText(nullptr, {1, 0, 150, 50}, 0xFF00FF00), 0);
  EXPECT_EQ(font->DrawText("", {1, 0, 150, 50}, 0xFF00FF00), 0);
  device_->EndScene();
  // The whole surface is scanned, so no green may appear anywhere.
  EXPECT_EQ(CountInk(back->Image(), QRect(0, 0, 200, 60), IsGreen).inside, 0);
}

// A present lands in its rectangle, whether the back buffer is drawn and presented or the
// picture is drawn where the window can take it in place (same size, wholly inside: then the
// back buffer is not drawn, and a window-sized picture is not copied).
TEST_F(DeviceTest, SwapChainPresentsIntoItsRectangleOfTheWindow) {
  struct Case {
    Rect dest;
    QPoint inside;
    QPoint outside;
    bool in_place;
  };
  // The chain is 50 x 30. Case one has that size wholly inside, so it draws in place; case two is
  // 200 x 120, a scale-up; case three has the right size but runs past x = 320, so it is clipped
  // and not in place.
  const Case cases[] = {
      {{10, 20, 60, 50}, {59, 49}, {60, 50}, true},          // same size: plain copy
      {{100, 100, 300, 220}, {299, 219}, {99, 100}, false},  // scaled up
      {{300, 200, 350, 230}, {319, 229}, {299, 200}, false}, // partly outside: clipped
  };
  // Each case runs twice: once filling the back buffer and calling Present, once through
  // DrawAndPresent.
  for (const bool drawn_by_chain : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.dest.left << (drawn_by_chain ? " drawn" : ""));
      // Opaque black before each present, so the outside pixel can only be black if the present
      // stayed in its rectangle.
      window_.Erase({0, 0, 320, 240}, 0xFF000000);
      // A fresh chain per case means an in-place draw leaves its back buffer as created, which is
      // black at (0, 0).
      auto chain = device_->CreateAdditionalSwapChain(50, 30);
      ASSERT_TRUE(chain);
      const auto presents = window_.PresentCount();
      if (drawn_by_chain) {
        Surface* drawn_into = nullptr;
        ASSERT_EQ(chain->DrawAndPresent(&c.dest,
                                        [&](Surface* target) {
                                          drawn_into = target;
                                          target->Image().fill(qRgb(200, 10, 10));
                                          return true;
                                        }),
                  kOk);
        // The draw target is the back buffer exactly when the picture could not be drawn in place.
        EXPECT_EQ(drawn_into == chain->GetBackBuffer(), !c.in_place);
        EXPECT_EQ(chain->GetBackBuffer()->Image().pixel(0, 0),
                  c.in_place ? qRgb(0, 0, 0) : qRgb(200, 10, 10));
      } else {
        chain->GetBackBuffer()->Image().fill(qRgb(200, 10, 10));
        ASSERT_EQ(chain->Present(&c.dest), kOk);
      }
      // Either route produces exactly one present.
      EXPECT_EQ(window_.PresentCount(), presents + 1);
      const QImage shown = window_.Snapshot();
      EXPECT_EQ(shown.pixel(c.inside), qRgb(200, 10, 10));
      EXPECT_EQ(shown.pixel(c.outside), qRgb(0, 0, 0));
    }
  }
  // A draw that fails presents nothing.
  auto chain = device_->CreateAdditionalSwapChain(320, 240);
  const auto presents = window_.PresentCount();
  EXPECT_LT(chain->DrawAndPresent(nullptr, [](Surface*) { return false; }), 0);
  EXPECT_EQ(window_.PresentCount(), presents);
}

}  // namespace
}  // namespace platform::gfx
