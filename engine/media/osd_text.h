#pragma once
// The time-stamp overlay: a date and time written straight into the luma of a YUY2 picture, so
// it survives the renderer's scaling and is part of snapshots.

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine {

class COsdText {
 public:
  static constexpr int kGlyphWidth = 10;
  static constexpr int kGlyphHeight = 12;
  static constexpr char kFirstGlyph = '-';
  static constexpr char kLastGlyph = ';';
  static constexpr int kGlyphCount = kLastGlyph - kFirstGlyph + 1;

  COsdText();

  // Draws text with its top-left corner at (x, y) into a width x height YUY2 picture. A blank
  // advances one cell; characters without a glyph are skipped. False when the text does not
  // start inside the picture or a glyph would cross its right edge; glyphs drawn before that
  // stay drawn.
  bool DrawText(const char* text, std::uint8_t* picture, int x, int y, int width,
                int height) const;
  // The same into a plane of luma alone, rows `pitch` bytes apart.
  bool DrawTextOnLuma(const char* text, std::uint8_t* luma, int pitch, int x, int y, int width,
                      int height) const;

 private:
  // Into samples `step` bytes apart along rows `pitch` bytes apart.
  bool Draw(const char* text, std::uint8_t* samples, std::size_t pitch, std::size_t step, int x,
            int y, int width, int height) const;
  // Per glyph ('-' .. ';'), row by row: 1 where it has ink.
  std::array<std::uint8_t, kGlyphCount * kGlyphHeight * kGlyphWidth> glyphs_;
};

}  // namespace engine
