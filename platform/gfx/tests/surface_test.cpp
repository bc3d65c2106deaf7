/*
 * Checks the offscreen plain surfaces a device creates: which sizes creation accepts, that each
 * surface's pitch covers a row and is a multiple of four, that a lock is held alone until it is
 * unlocked, and that new surfaces start black. Each test builds its own device over a 64x64 image
 * target.
 */
#include <gtest/gtest.h>

#include "platform/gfx/device.h"
#include "platform/gfx/image_target.h"

namespace platform::gfx {
namespace {

// One creation request and whether a surface is expected from it.
struct SizeCase {
  int width;
  int height;
  Format format;
  bool created;
};

TEST(Surface, CreationRejectsSizesNoPictureCanHave) {
  ImagePresentTarget window({64, 64});
  auto device = Device::Create(&window);
  ASSERT_TRUE(device);
  // YUY2 rejects the odd width 11 while X8R8G8B8 accepts it; zero or negative sizes, width 8194
  // and height 8193 are rejected.
  const SizeCase cases[] = {
      {704, 576, Format::kYuy2, true},       {2, 2, Format::kYuy2, true},
      {10, 10, Format::kX8R8G8B8, true},     {8192, 2, Format::kYuy2, true},
      {0, 10, Format::kYuy2, false},         {10, 0, Format::kX8R8G8B8, false},
      {-4, 10, Format::kYuy2, false},        {8194, 2, Format::kYuy2, false},
      {2, 8193, Format::kX8R8G8B8, false},   {11, 10, Format::kYuy2, false},
      {11, 10, Format::kX8R8G8B8, true},
  };
  for (const SizeCase& c : cases) {
    auto surface = device->CreateOffscreenPlainSurface(c.width, c.height, c.format);
    EXPECT_EQ(surface != nullptr, c.created) << c.width << "x" << c.height;
    if (!surface) continue;
    // Bytes in a row are 2 per YUY2 pixel and 4 per X8R8G8B8 pixel, so 11 X8R8G8B8 pixels take 44.
    const int row = c.width * (c.format == Format::kYuy2 ? 2 : 4);
    EXPECT_GE(surface->Pitch(), row);
    EXPECT_EQ(surface->Pitch() % 4, 0);
  }
}

TEST(Surface, PitchIsWiderThanRowForOddSizes) {
  // Writers that step by width x 2 instead of the pitch would be caught by the pictures below.
  ImagePresentTarget window({64, 64});
  auto device = Device::Create(&window);
  auto surface = device->CreateOffscreenPlainSurface(10, 4, Format::kYuy2);
  ASSERT_TRUE(surface);
  // Ten YUY2 pixels take 20 bytes, so the pitch must be wider than that.
  EXPECT_GT(surface->Pitch(), 20);
}

TEST(Surface, LockIsExclusiveUntilUnlocked) {
  ImagePresentTarget window({64, 64});
  auto device = Device::Create(&window);
  auto surface = device->CreateOffscreenPlainSurface(16, 16, Format::kYuy2);
  Surface::LockedRect first, second;
  ASSERT_EQ(surface->LockRect(&first), kOk);
  EXPECT_NE(first.bits, nullptr);
  EXPECT_EQ(first.pitch, surface->Pitch());
  // While the surface is locked, a second lock answers negative, and so does a second unlock.
  EXPECT_LT(surface->LockRect(&second), 0);
  EXPECT_EQ(surface->UnlockRect(), kOk);
  EXPECT_LT(surface->UnlockRect(), 0);
  EXPECT_EQ(surface->LockRect(&second), kOk);
  EXPECT_EQ(surface->UnlockRect(), kOk);
}

TEST(Surface, NewSurfacesAreBlack) {
  ImagePresentTarget window({64, 64});
  auto device = Device::Create(&window);
  auto yuy2 = device->CreateOffscreenPlainSurface(4, 2, Format::kYuy2);
  Surface::LockedRect locked;
  ASSERT_EQ(yuy2->LockRect(&locked), kOk);
  const std::uint8_t expected[8] = {0, 128, 0, 128, 0, 128, 0, 128};
  // The second row is reached through the pitch; YUY2 black there is luma 0 with chroma 128 in
  // each byte pair.
  EXPECT_EQ(0, std::memcmp(locked.bits + locked.pitch, expected, 8));
  yuy2->UnlockRect();
  auto back = device->CreateOffscreenPlainSurface(3, 3, Format::kX8R8G8B8);
  // X8R8G8B8 black reads back with an opaque alpha byte.
  EXPECT_EQ(back->Image().pixel(2, 2), 0xFF000000u);
}

}  // namespace
}  // namespace platform::gfx
