/*
 * Draws text lines into the device's scene target: each distinct text, rectangle and colour is
 * rasterised once with Qt into a premultiplied image, kept among at most kKeptLines lines, and its
 * inked part is blended onto the target. DrawText holds the font's mutex across Find and the
 * blend, because the Line it gets refers into lines_, which a later Find may overwrite or grow.
 * Find picks the least recently used line to replace by a use counter. BlendRow does source-over
 * on the target's raw bytes, four pixels at a time with SSE2 and one at a time for the rest.
 */
#include "platform/gfx/font.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QGuiApplication>
#include <QPainter>

#include "platform/gfx/device.h"

namespace platform::gfx {
namespace {

// d = s + d * (255 - alpha of s) / 255 per colour, rounded down: a premultiplied line over
// `count` pixels; the fourth byte of each pixel stays as it is. The division by 255 of a
// product plus 127 (at most 65152) is exactly (v + 1 + (v >> 8)) >> 8.
void BlendRow(const QRgb* src, std::uint8_t* dst, int count) {
  // x is shared by both loops so the scalar loop finishes what SSE2 leaves: with count 10, SSE2
  // does pixels 0 to 7 and the loop below does 8 and 9.
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(127);
  const __m128i one = _mm_set1_epi16(1);
  // Selects the three colour bytes of each pixel, so the fourth byte comes back from d unchanged.
  const __m128i colour = _mm_set1_epi32(0x00ffffff);
  for (; x + 4 <= count; x += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * x));
    // 255 - alpha in every byte of its pixel.
    __m128i keep = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(s, 24));
    // Spreads 255 - alpha from the low byte to all four bytes: alpha 0x40 gives 0xBF, then 0xBFBF,
    // then 0xBFBFBFBF.
    keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 8));
    keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
    auto half = [&](__m128i s16, __m128i d16, __m128i k16) {
      const __m128i v = _mm_add_epi16(_mm_mullo_epi16(d16, k16), round);
      const __m128i q =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
      return _mm_add_epi16(s16, q);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero),
                            _mm_unpacklo_epi8(keep, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero),
                            _mm_unpackhi_epi8(keep, zero));
    const __m128i blended = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                     _mm_or_si128(_mm_and_si128(blended, colour), _mm_andnot_si128(colour, d)));
  }
#endif
  for (; x < count; ++x) {
    const QRgb s = src[x];
    const unsigned keep = 255 - qAlpha(s);
    // A fully transparent source pixel leaves the destination as it is.
    if (keep == 255) continue;
    std::uint8_t* d = dst + 4 * x;
    d[0] = static_cast<std::uint8_t>(qBlue(s) + (d[0] * keep + 127) / 255);
    d[1] = static_cast<std::uint8_t>(qGreen(s) + (d[1] * keep + 127) / 255);
    d[2] = static_cast<std::uint8_t>(qRed(s) + (d[2] * keep + 127) / 255);
  }
}

}  // namespace

std::unique_ptr<Font> Font::Create(Device* device, const FontDesc& desc) {
  if (device == nullptr || QGuiApplication::instance() == nullptr) return nullptr;
  QFont font(QString::fromStdString(desc.face));
  font.setStyleHint(QFont::SansSerif);
  // A height of 0 or less gives 12-pixel text.
  font.setPixelSize(desc.height > 0 ? desc.height : 12);
  font.setWeight(static_cast<QFont::Weight>(desc.weight));
  return std::unique_ptr<Font>(new Font(device, std::move(font)));
}

const Font::Line& Font::Find(const char* text, const Rect& rect, Color colour) const {
  // Every lookup advances uses_, so the line with the smallest used is the one drawn longest ago.
  ++uses_;
  for (Line& line : lines_) {
    if (line.colour == colour && line.rect == rect && line.text == text) {
      line.used = uses_;
      return line;
    }
  }
  Line* slot = nullptr;
  // The list grows up to kKeptLines; after that the least recently used line is overwritten, image
  // included.
  if (lines_.size() < kKeptLines) {
    slot = &lines_.emplace_back();
  } else {
    slot = &*std::min_element(lines_.begin(), lines_.end(),
                              [](const Line& a, const Line& b) { return a.used < b.used; });
  }
  Line& line = *slot;
  line.text = text;
  line.colour = colour;
  line.rect = rect;
  line.used = uses_;
  // The image has the rectangle's size, which is what clips the text to it.
  line.image = QImage(rect.Width(), rect.Height(), QImage::Format_ARGB32_Premultiplied);
  line.image.fill(Qt::transparent);
  QRect drawn;
  {
    QPainter painter(&line.image);
    painter.setFont(font_);
    painter.setPen(QColor::fromRgba(colour));
    painter.drawText(line.image.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromUtf8(text, static_cast<qsizetype>(std::strlen(text))), &drawn);
  }
  // Only the part of the laid-out text inside the image counts: text 24 pixels high in a 20-pixel
  // rectangle gives 20.
  line.height = drawn.intersected(line.image.rect()).height();
  // Only the pixels with ink are blended later.
  Rect ink{line.image.width(), line.image.height(), 0, 0};
  for (int y = 0; y < line.image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(line.image.constScanLine(y));
    for (int x = 0; x < line.image.width(); ++x) {
      if (qAlpha(row[x]) == 0) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x + 1);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y + 1);
    }
  }
  // An empty ink makes DrawText blend no rows.
  line.ink = ink.IsEmpty() ? Rect{} : ink;
  return line;
}

int Font::DrawText(const char* text, const Rect& rect, Color colour) const {
  Surface* target = device_->SceneTarget();
  if (target == nullptr || text == nullptr || *text == '\0' || rect.IsEmpty()) return 0;
  std::lock_guard lock(lines_mutex_);
  const Line& line = Find(text, rect, colour);
  Surface::LockedRect pixels;
  // A target that cannot be locked gets nothing drawn, and 0 is returned.
  if (target->LockRect(&pixels) < 0) return 0;
  // Source over: the premultiplied line, then what shows through it.
  const int left = std::max(rect.left + line.ink.left, 0);
  const int right = std::min(rect.left + line.ink.right, target->Width());
  const int top = std::max(rect.top + line.ink.top, 0);
  const int bottom = std::min(rect.top + line.ink.bottom, target->Height());
  for (int y = top; y < bottom; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(line.image.constScanLine(y - rect.top));
    std::uint8_t* dst = pixels.bits + static_cast<std::ptrdiff_t>(y) * pixels.pitch;
    // A rectangle wholly off the target gives a count of 0 or less, and BlendRow then writes
    // nothing.
    BlendRow(src + (left - rect.left), dst + 4 * left, right - left);
  }
  target->UnlockRect();
  // The kept height is returned even when clipping left nothing to blend.
  return line.height;
}

}  // namespace platform::gfx
