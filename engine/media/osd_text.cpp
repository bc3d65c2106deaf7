/*
 * Draws short strings of digits and date and time punctuation into 8-bit luma samples, using a
 * built-in bitmap font. The constructor unpacks kGlyphArt into glyphs_, one byte per pixel.
 * DrawText and DrawTextOnLuma only choose how the samples are spaced, then hand off to Draw. Draw
 * walks the text cell by cell, picks dark or bright ink for each glyph from the picture under it,
 * and writes ink pixels only. Drawing stops at the first glyph that would cross the right edge.
 */
#include "engine/media/osd_text.h"

#include <cstddef>

namespace engine {
namespace {

// '#' is ink. Bold strokes two pixels wide; order '-', '.', '/', '0' .. '9', ':', ';'.
constexpr const char* kGlyphArt[COsdText::kGlyphCount][COsdText::kGlyphHeight] = {
    {"..........", "..........", "..........", "..........", "..........", "..######..",
     "..######..", "..........", "..........", "..........", "..........", ".........."},
    {"..........", "..........", "..........", "..........", "..........", "..........",
     "..........", "..........", "..........", "..........", "....##....", "....##...."},
    {"........##", "........##", ".......##.", "......##..", "......##..", ".....##...",
     "....##....", "...##.....", "...##.....", "..##......", ".##.......", "##........"},
    {"..######..", ".########.", ".##....##.", ".##....##.", ".##....##.", ".##....##.",
     ".##....##.", ".##....##.", ".##....##.", ".##....##.", ".########.", "..######.."},
    {"....##....", "...###....", "..####....", "....##....", "....##....", "....##....",
     "....##....", "....##....", "....##....", "....##....", "..######..", "..######.."},
    {"..######..", ".########.", ".##....##.", ".......##.", ".......##.", "..#######.",
     ".#######..", ".##.......", ".##.......", ".##.......", ".########.", ".########."},
    {".#######..", ".########.", ".......##.", ".......##.", ".......##.", "..#######.",
     "..#######.", ".......##.", ".......##.", ".......##.", ".########.", ".#######.."},
    {".##....##.", ".##....##.", ".##....##.", ".##....##.", ".##....##.", ".########.",
     ".########.", ".......##.", ".......##.", ".......##.", ".......##.", ".......##."},
    {".########.", ".########.", ".##.......", ".##.......", ".##.......", ".#######..",
     ".########.", ".......##.", ".......##.", ".......##.", ".########.", ".#######.."},
    {"..######..", ".#######..", ".##.......", ".##.......", ".##.......", ".#######..",
     ".########.", ".##....##.", ".##....##.", ".##....##.", ".########.", "..######.."},
    {".########.", ".########.", ".......##.", ".......##.", "......##..", "......##..",
     ".....##...", ".....##...", "....##....", "....##....", "....##....", "....##...."},
    {"..######..", ".########.", ".##....##.", ".##....##.", ".##....##.", "..######..",
     ".########.", ".##....##.", ".##....##.", ".##....##.", ".########.", "..######.."},
    {"..######..", ".########.", ".##....##.", ".##....##.", ".##....##.", ".########.",
     "..#######.", ".......##.", ".......##.", ".......##.", "..#######.", "..######.."},
    {"..........", "..........", "....##....", "....##....", "....##....", "..........",
     "..........", "....##....", "....##....", "....##....", "..........", ".........."},
    {"..........", "..........", "....##....", "....##....", "....##....", "..........",
     "..........", "....##....", "....##....", "....##....", "...##.....", ".........."},
};

// Ink is dark over a bright background and bright elsewhere, so the text stays readable.
constexpr std::uint8_t kBrightBackground = 200;
constexpr std::uint8_t kDarkInk = 5;
constexpr std::uint8_t kBrightInk = 250;

}  // namespace

// Glyph g, row r, column c lands at (g x 12 + r) x 10 + c, so the 15 glyphs fill 1800 bytes. Only
// the first kGlyphWidth characters of each art row are read.
COsdText::COsdText() {
  std::size_t i = 0;
  for (const auto& glyph : kGlyphArt) {
    for (const char* row : glyph) {
      for (int c = 0; c < kGlyphWidth; ++c) glyphs_[i++] = row[c] == '#' ? 1 : 0;
    }
  }
}

bool COsdText::DrawText(const char* text, std::uint8_t* picture, int x, int y, int width,
                        int height) const {
  // In YUY2 each row is width x 2 bytes and luma sits at every even byte, so a step of 2 touches Y
  // alone and leaves U and V as they were.
  return Draw(text, picture, static_cast<std::size_t>(width) * 2, 2, x, y, width, height);
}

bool COsdText::DrawTextOnLuma(const char* text, std::uint8_t* luma, int pitch, int x, int y,
                              int width, int height) const {
  // A pitch shorter than a row would make the rows overlap.
  if (pitch < width) return false;
  return Draw(text, luma, static_cast<std::size_t>(pitch), 1, x, y, width, height);
}

bool COsdText::Draw(const char* text, std::uint8_t* samples, std::size_t pitch,
                    std::size_t step, int x, int y, int width, int height) const {
  // The whole glyph height must fit below y, that is y + 12 <= height. x is checked against the
  // width for each glyph, not here.
  if (text == nullptr || samples == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      height - y < kGlyphHeight) {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    // A blank moves one cell without the right-edge check, so trailing blanks never fail the call.
    if (c == ' ') {
      x += kGlyphWidth;
      continue;
    }
    // Characters without a glyph, letters among them, neither draw nor advance.
    if (c < kFirstGlyph || c > kLastGlyph) continue;
    // The last cell that fits starts at width - 10: with width 100, x 90 draws and x 91 fails.
    if (x > width - kGlyphWidth) return false;
    std::uint8_t* cell =
        samples + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * step;
    // The sample under the middle column of the cell's top row decides the ink for the whole
    // glyph: above 200 it is 5, otherwise 250.
    const std::uint8_t ink =
        cell[(kGlyphWidth / 2) * step] > kBrightBackground ? kDarkInk : kBrightInk;
    // '0' is glyph 3, since '-', '.' and '/' come first, so its art starts at 3 x 120 = 360.
    const std::uint8_t* art =
        &glyphs_[static_cast<std::size_t>(c - kFirstGlyph) * kGlyphHeight * kGlyphWidth];
    for (int r = 0; r < kGlyphHeight; ++r, art += kGlyphWidth) {
      for (int col = 0; col < kGlyphWidth; ++col) {
        // Only ink is written; the rest of the cell keeps the picture.
        if (art[col] != 0) {
          cell[static_cast<std::size_t>(r) * pitch + static_cast<std::size_t>(col) * step] = ink;
        }
      }
    }
    x += kGlyphWidth;
  }
  return true;
}

}  // namespace engine
