/*
 * Tests for COsdText, which stamps text into pictures whose pixels are two bytes each, luma at the
 * even byte and chroma at the odd one, or into a luma plane with its own row pitch. Each test
 * fills a Picture with one flat luma and chroma, draws text, and reads cells back as rows of '#'
 * for any luma that differs from the background. The tests pin down that glyphs are distinct,
 * two-pixel-stroked and confined to their cells, and that characters without a glyph are skipped.
 * They also cover how the ink follows the background, that positions partly outside the picture
 * are refused, and that both drawing calls give the same luma.
 */
#include "engine/media/osd_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace engine {
namespace {

// Cell size. The tests imply 10 x 12: seventeen cells span 170 pixels, and x = 342 in a width of
// 352 is the last column that fits.
constexpr int kW = COsdText::kGlyphWidth;
constexpr int kH = COsdText::kGlyphHeight;

// Packed test picture: width * height pixels of two bytes, filled with one luma and one chroma
// value.
struct Picture {
  Picture(int w, int h, std::uint8_t luma = 100, std::uint8_t chroma = 128)
      : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 2) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = luma;
      bytes[i + 1] = chroma;
    }
  }
  // Byte offset of pixel (x, y) is (y * width + x) * 2; the chroma byte follows it.
  std::uint8_t& luma(int x, int y) { return bytes[(static_cast<std::size_t>(y) * width + x) * 2]; }
  // Passes the picture's own size, so DrawText's bounds checks see the real buffer.
  bool Draw(const COsdText& osd, const char* text, int x, int y) {
    return osd.DrawText(text, bytes.data(), x, y, width, height);
  }
  // The ink of one cell as rows of '#' and '.'.
  std::vector<std::string> Cell(int x0, int y0, std::uint8_t background = 100) {
    std::vector<std::string> rows;
    for (int r = 0; r < kH; ++r) {
      std::string row;
      for (int c = 0; c < kW; ++c) row += luma(x0 + c, y0 + r) != background ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
};

// Number of '#' pixels in a cell from Cell.
int InkCount(const std::vector<std::string>& cell) {
  int n = 0;
  for (const auto& row : cell) n += static_cast<int>(std::count(row.begin(), row.end(), '#'));
  return n;
}

// Walks every character from kFirstGlyph to kLastGlyph.
TEST(OsdGlyphs, EveryGlyphIsDistinctBoldAndInsideItsCell) {
  const COsdText osd;
  std::set<std::vector<std::string>> seen;
  for (char c = COsdText::kFirstGlyph; c <= COsdText::kLastGlyph; ++c) {
    // Drawn alone in the middle of a picture: nothing outside its cell may change.
    Picture p(3 * kW, 3 * kH);
    const char text[2] = {c, 0};
    ASSERT_TRUE(p.Draw(osd, text, kW, kH)) << c;
    const auto cell = p.Cell(kW, kH);
    EXPECT_GT(InkCount(cell), 0) << c;
    // set::insert reports false for a cell already seen, which catches two characters sharing one
    // bitmap.
    EXPECT_TRUE(seen.insert(cell).second) << "glyph " << c << " repeats another";
    int changed = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) changed += p.luma(x, y) != 100;
    }
    // All changed pixels in the whole picture equal the ink inside the cell, so no pixel outside
    // it was touched.
    EXPECT_EQ(changed, InkCount(cell)) << c;
    // Strokes are two pixels wide: no lone pixel in a row.
    for (const std::string& row : cell) {
      // Padding with '.' lets a single inked pixel at either end of the row also match ".#.".
      EXPECT_EQ(("." + row + ".").find(".#."), std::string::npos) << c << ": " << row;
    }
  }
}

TEST(OsdGlyphs, DashAndColonHaveTheirDescribedShapes) {
  const COsdText osd;
  Picture p(kW, kH);
  ASSERT_TRUE(p.Draw(osd, "-", 0, 0));
  const auto dash = p.Cell(0, 0);
  // Twelve pixels in total, all in rows 5 and 6 with six in each.
  EXPECT_EQ(InkCount(dash), 12);
  for (int r = 0; r < kH; ++r) {
    const int in_row = static_cast<int>(std::count(dash[r].begin(), dash[r].end(), '#'));
    EXPECT_EQ(in_row, r == 5 || r == 6 ? 6 : 0) << r;
  }
  EXPECT_EQ(dash[5], dash[6]);

  Picture q(kW, kH);
  ASSERT_TRUE(q.Draw(osd, ":", 0, 0));
  const auto colon = q.Cell(0, 0);
  EXPECT_EQ(InkCount(colon), 12);
  // Two dots of 2 x 3: ink rows come in two runs of three identical two-pixel rows.
  std::vector<int> ink_rows;
  for (int r = 0; r < kH; ++r) {
    const auto n = std::count(colon[r].begin(), colon[r].end(), '#');
    if (n != 0) {
      EXPECT_EQ(n, 2) << r;
      EXPECT_NE(colon[r].find("##"), std::string::npos) << r;
      ink_rows.push_back(r);
    }
  }
  // Six inked rows: rows 0 to 2 and 3 to 5 of this list must each be consecutive, and the gap
  // between them more than one row.
  ASSERT_EQ(ink_rows.size(), 6u);
  EXPECT_EQ(ink_rows[2] - ink_rows[0], 2);
  EXPECT_EQ(ink_rows[5] - ink_rows[3], 2);
  EXPECT_GT(ink_rows[3] - ink_rows[2], 1);
}

TEST(OsdText, DateTextDrawsSixteenGlyphsAndOneBlankCell) {
  const COsdText osd;
  Picture p(352, 288);
  // Seventeen characters; index 8 is the only space.
  const char* text = "24/03/07 09:05:02";
  ASSERT_TRUE(p.Draw(osd, text, 8, 8));
  for (int i = 0; i < 17; ++i) {
    // Cell i starts at 8 + i * kW: it must be blank exactly where the character is a space.
    EXPECT_EQ(InkCount(p.Cell(8 + i * kW, 8)) == 0, text[i] == ' ') << i;
  }
  // Identical characters give identical cells, wherever they are.
  EXPECT_EQ(p.Cell(8 + 2 * kW, 8), p.Cell(8 + 5 * kW, 8));  // '/' and '/'
  // Indices 2 and 5 are both '/', and indices 3 and 9 are both '0'.
  EXPECT_EQ(p.Cell(8 + 3 * kW, 8), p.Cell(8 + 9 * kW, 8));  // '0' and '0'
  // Nothing outside the text's 170 x 12 box changes, and chroma nowhere.
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      // The text box is 17 * kW wide and kH tall, starting at (8, 8).
      const bool inside = x >= 8 && x < 8 + 17 * kW && y >= 8 && y < 8 + kH;
      if (!inside) {
        ASSERT_EQ(p.luma(x, y), 100) << x << "," << y;
      }
      // Chroma bytes stay 128 everywhere, inside the box as well.
      ASSERT_EQ(p.bytes[(static_cast<std::size_t>(y) * p.width + x) * 2 + 1], 128);
    }
  }
}

TEST(OsdText, CharactersWithoutAGlyphAreSkippedWithoutAdvancing) {
  const COsdText osd;
  Picture a(100, 20), b(100, 20), c(100, 20);
  ASSERT_TRUE(a.Draw(osd, "12", 0, 0));
  // The literal is split so that "\x7f" ends there and the hex escape does not swallow the '2'.
  ASSERT_TRUE(b.Draw(osd, "1?A\x7f" "2", 0, 0));
  ASSERT_TRUE(c.Draw(osd, "1 2", 0, 0));
  // Skipped characters neither draw nor advance, so "1?A\x7f2" equals "12" byte for byte.
  EXPECT_EQ(a.bytes, b.bytes);
  // A space, unlike a skipped character, takes one blank cell, so the '2' moves to the third cell.
  EXPECT_EQ(c.Cell(2 * kW, 0), a.Cell(kW, 0));
  EXPECT_EQ(InkCount(c.Cell(kW, 0)), 0);
}

TEST(OsdText, InkIsDarkOverABrightBackground) {
  const COsdText osd;
  struct Case {
    std::uint8_t probe;  // luma five pixels right of the cell's top-left corner
    std::uint8_t ink;
  };
  // The luma at (5, 0) picks the ink: 201 and 255 give dark ink 5, while 200 and 16 give bright
  // ink 250, so the switch lies between 200 and 201.
  for (const Case c : {Case{201, 5}, Case{255, 5}, Case{200, 250}, Case{16, 250}}) {
    Picture p(kW, kH);
    p.luma(5, 0) = c.probe;
    ASSERT_TRUE(p.Draw(osd, "8", 0, 0));
    std::set<int> inks;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The probe pixel is left out, since it differs from 100 whether or not the glyph inks it.
        if (p.luma(x, y) != 100 && !(x == 5 && y == 0)) inks.insert(p.luma(x, y));
      }
    }
    // Every inked pixel has the same single value.
    EXPECT_EQ(inks, std::set<int>{c.ink}) << int(c.probe);
  }
}

TEST(OsdText, RefusesPositionsOutsideThePicture) {
  const COsdText osd;
  struct Case {
    const char* text;
    int x, y, w, h;
    bool null_picture;
  };
  // Each case is refused for one reason. Negative x or y, a glyph overrunning the bottom (280 + kH
  // > 288) or the right edge (343 + kW > 352), a picture narrower or shorter than one cell, an
  // empty or negative size, a null text, a null picture, and an x that overflows int when a cell
  // width is added.
  const Case cases[] = {
      {"1", -1, 0, 352, 288, false},    {"1", 0, -1, 352, 288, false},
      {"1", 0, 280, 352, 288, false},   {"1", 343, 0, 352, 288, false},
      {"1", 0, 0, 9, 288, false},       {"1", 0, 0, 352, 11, false},
      {"1", 0, 0, 0, 0, false},         {"1", 0, 0, -352, 288, false},
      {nullptr, 0, 0, 352, 288, false}, {"1", 0, 0, 352, 288, true},
      {"1", 2147483640, 0, 352, 288, false},
  };
  for (const Case& c : cases) {
    Picture p(352, 288);
    const auto before = p.bytes;
    EXPECT_FALSE(osd.DrawText(c.text, c.null_picture ? nullptr : p.bytes.data(), c.x, c.y, c.w,
                              c.h))
        << c.x << "," << c.y << " in " << c.w << "x" << c.h;
    // A refused call leaves every byte untouched.
    EXPECT_EQ(p.bytes, before);
  }
  // Exactly at the edges is still inside.
  Picture p(352, 288);
  // 342 + kW = 352 and 276 + kH = 288, so the cell ends exactly at the picture's edges.
  EXPECT_TRUE(p.Draw(osd, "1", 342, 276));
}

TEST(OsdText, GlyphsDrawnBeforeTheRightEdgeStay) {
  const COsdText osd;
  Picture p(35, 12);
  // In 35 columns three cells fit at x = 0, 10 and 20; the fourth would need up to 40, so the call
  // fails.
  EXPECT_FALSE(p.Draw(osd, "0000", 0, 0));
  EXPECT_EQ(p.Cell(0, 0), p.Cell(20, 0));
  EXPECT_GT(InkCount(p.Cell(20, 0)), 0);
  for (int y = 0; y < 12; ++y) {
    // The fourth glyph is not drawn in part: columns 30 to 34 keep the background.
    for (int x = 30; x < 35; ++x) EXPECT_EQ(p.luma(x, y), 100);
  }
}

TEST(OsdText, OddWidthsAddressEveryRowAtTheRightPlace) {
  const COsdText osd;
  // Odd widths, each compared with a picture one pixel wider, so a row step that rounds the width
  // would misplace rows.
  for (const int w : {11, 33, 351}) {
    Picture p(w, 14);
    Picture even(w + 1, 14);
    ASSERT_TRUE(p.Draw(osd, "-", w - kW, 2)) << w;
    ASSERT_TRUE(even.Draw(osd, "-", w - kW, 2)) << w;
    EXPECT_EQ(p.Cell(w - kW, 2), even.Cell(w - kW, 2)) << w;
    // The dash sits in cell rows 5 and 6, which are picture rows 7 and 8 here. Its ink is 250
    // because the background of 100 is not bright.
    EXPECT_EQ(p.luma(w - kW + 2, 7), 250) << w;
    EXPECT_EQ(p.luma(w - kW + 7, 8), 250) << w;
    // One column further right would overrun the edge by one pixel.
    EXPECT_FALSE(p.Draw(osd, "-", w - kW + 1, 2)) << w;
  }
}

// Drawn into a plane of luma alone, with rows farther apart than its width, the text is the
// luma it is in a packed picture: the same glyphs, places and inks, and nothing beside them.
TEST(OsdText, OnALumaPlaneTheTextIsTheLumaOfThePackedPicture) {
  const COsdText osd;
  // Rows of the luma plane are 80 bytes apart but only the first 64 are picture; the other 16 stay
  // 77.
  constexpr int kWidth = 64, kHeight = 20, kPitch = 80;
  std::vector<std::uint8_t> packed(kWidth * kHeight * 2);
  std::vector<std::uint8_t> luma(kPitch * kHeight, 77);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Bright on the left, dark on the right: both inks are used.
      const std::uint8_t v = x < kWidth / 2 ? 230 : 40;
      packed[(y * kWidth + x) * 2] = v;
      packed[(y * kWidth + x) * 2 + 1] = 128;
      luma[y * kPitch + x] = v;
    }
  }
  ASSERT_TRUE(osd.DrawText("12:3", packed.data(), 3, 4, kWidth, kHeight));
  ASSERT_TRUE(osd.DrawTextOnLuma("12:3", luma.data(), kPitch, 3, 4, kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(luma[y * kPitch + x], packed[(y * kWidth + x) * 2]) << x << "," << y;
    }
    for (int x = kWidth; x < kPitch; ++x) ASSERT_EQ(luma[y * kPitch + x], 77) << x << "," << y;
  }
  // A pitch smaller than the width is refused.
  EXPECT_FALSE(osd.DrawTextOnLuma("1", luma.data(), kWidth - 1, 0, 0, kWidth, kHeight));
  // At y = 9 a cell would reach row 21 of a 20-row plane.
  EXPECT_FALSE(osd.DrawTextOnLuma("1", luma.data(), kPitch, 0, 9, kWidth, kHeight));
}

}  // namespace
}  // namespace engine
