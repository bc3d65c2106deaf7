// The suite's art read back as pixels: every theme picture is found, button faces carry their
// glyph and differ when held down, state icons are see-through around their glyph, and the logo
// file keys out what it does not cover.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <set>

#include "platform/ui/art.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace art = platform::ui::art;
namespace test = platform::ui::test;

constexpr COLORREF kKey = RGB(255, 0, 255);
constexpr COLORREF kUnder = RGB(34, 34, 34);
constexpr art::Glyph kLastGlyph = art::Glyph::kAlarm;

struct Counts {
  int key = 0;
  int ink = 0;  // bright pixels: the glyph on a dark face
  int colours = 0;
};

Counts Count(const CBitmap& bitmap) {
  Counts counts;
  std::set<COLORREF> colours;
  const CSize size = bitmap.GetSize();
  for (int y = 0; y < size.cy; ++y) {
    for (int x = 0; x < size.cx; ++x) {
      const COLORREF c = bitmap.PixelAt(x, y);
      colours.insert(c);
      if (c == kKey) ++counts.key;
      if (GetRValue(c) + GetGValue(c) + GetBValue(c) > 3 * 190) ++counts.ink;
    }
  }
  counts.colours = static_cast<int>(colours.size());
  return counts;
}

TEST(Art, EveryGlyphIsDrawnWithInkOnItsFaceAndItsPressedFaceDiffers) {
  test::UiTestScope ui;
  for (int g = 0; g <= static_cast<int>(kLastGlyph); ++g) {
    SCOPED_TRACE("glyph " + std::to_string(g));
    const auto glyph = static_cast<art::Glyph>(g);
    const bool own_shape = glyph == art::Glyph::kUp || glyph == art::Glyph::kDown ||
                           glyph == art::Glyph::kLeft || glyph == art::Glyph::kRight;
    if (!own_shape) {
      EXPECT_TRUE(art::ThemeGlyphAvailable(glyph));
    }
    art::RegisterButtonFaces(9000, 9001, glyph, 48, 28, art::Shape{}, {kKey, kUnder});
    CBitmap normal;
    CBitmap pressed;
    ASSERT_TRUE(normal.LoadBitmap(9000));
    ASSERT_TRUE(pressed.LoadBitmap(9001));
    ASSERT_EQ(normal.GetSize(), CSize(48, 28));
    const Counts n = Count(normal);
    const Counts p = Count(pressed);
    // Rounded corners are keyed out; the face shows a glyph of a good size.
    EXPECT_GT(n.key, 0);
    EXPECT_LT(n.key, 48 * 28 / 10);
    EXPECT_GT(n.ink, 48 * 28 / 200);
    EXPECT_GT(p.ink, 48 * 28 / 200);
    int differing = 0;
    for (int y = 0; y < 28; ++y) {
      for (int x = 0; x < 48; ++x) differing += normal.PixelAt(x, y) != pressed.PixelAt(x, y);
    }
    EXPECT_GT(differing, 48 * 28 / 2);
  }
}

// A ring part shows only where the ring crosses the face: outside it the key colour.
TEST(Art, RingPartFacesKeepOutsideTheRingKeyed) {
  test::UiTestScope ui;
  // A face above a ring centred 80 pixels below its middle.
  const art::Shape ring{art::Shape::kRingPart, 40, 90, 60, 88};
  art::RegisterButtonFaces(9002, 9003, art::Glyph::kUp, 80, 28, ring, {kKey, kUnder});
  CBitmap face;
  ASSERT_TRUE(face.LoadBitmap(9002));
  EXPECT_EQ(face.PixelAt(0, 0), kKey);   // beyond the outer circle
  EXPECT_EQ(face.PixelAt(79, 0), kKey);
  EXPECT_NE(face.PixelAt(40, 14), kKey);  // on the ring
  EXPECT_GT(Count(face).ink, 20);
}

TEST(Art, StateIconsAreSeeThroughAroundAColouredGlyph) {
  test::UiTestScope ui;
  art::RegisterStateIcon(9004, art::Glyph::kChannel, RGB(60, 220, 120));
  CImageList list;
  list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  ASSERT_EQ(list.Add(platform::ui::IconHandle(9004)), 0);
  // Drawn on two backgrounds: where the icon is see-through the background shows.
  int see_through = 0;
  int glyph = 0;
  CBitmap black;
  CBitmap white;
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  for (auto [bitmap, colour] : {std::pair{&black, RGB(0, 0, 0)}, std::pair{&white, RGB(255, 255, 255)}}) {
    bitmap->CreateCompatibleBitmap(&dc, 16, 16);
    dc.SelectObject(bitmap);
    dc.FillSolidRect(0, 0, 16, 16, colour);
    list.Draw(&dc, 0, CPoint(0, 0), ILD_TRANSPARENT);
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (black.PixelAt(x, y) != white.PixelAt(x, y)) {
        ++see_through;
      } else if (black.PixelAt(x, y) == RGB(60, 220, 120)) {
        ++glyph;
      }
    }
  }
  EXPECT_GT(see_through, 16 * 16 / 4);
  EXPECT_GT(glyph, 16);
}

TEST(Art, TheLogoKeysOutWhatItDoesNotCover) {
  test::UiTestScope ui;
  const std::string path = ::testing::TempDir() + "art_logo.bmp";
  ASSERT_TRUE(art::WriteLogo(path, "Center", "网络视频监控", 180, 64, {RGB(52, 52, 52), kUnder}));
  CBitmap logo;
  ASSERT_TRUE(logo.LoadFromFile(path));
  EXPECT_EQ(logo.GetSize(), CSize(180, 64));
  const Counts c = Count(logo);
  int keyed = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 180; ++x) keyed += logo.PixelAt(x, y) == RGB(52, 52, 52);
  }
  EXPECT_GT(keyed, 180 * 64 / 3);
  EXPECT_GT(c.ink, 100);  // the name in light letters
  EXPECT_GT(c.colours, 20);
  std::filesystem::remove(path);
}

// A large menu icon has its glyph drawn at that size: a glyph drawn small and stretched shows as
// blocks of equal pixels, so within a row neighbours inside one block never differ.
TEST(Art, ALargeProgramIconIsDrawnAtItsOwnSize) {
  test::UiTestScope ui;
  const std::string path = ::testing::TempDir() + "art_icon.png";
  ASSERT_TRUE(art::WriteProgramIcon(path, art::Glyph::kPlay, 128));
  const QImage icon(QString::fromStdString(path));
  ASSERT_EQ(icon.size(), QSize(128, 128));
  // The glyph's box on the 32-pixel grid is 6..26, four pixels here for each of the grid's.
  int steps_inside_blocks = 0;
  for (int y = 24; y < 104; ++y) {
    for (int x = 24; x < 103; ++x) {
      if (x % 4 != 3 && icon.pixel(x, y) != icon.pixel(x + 1, y)) ++steps_inside_blocks;
    }
  }
  EXPECT_GT(steps_inside_blocks, 40);
  std::filesystem::remove(path);
}

}  // namespace
