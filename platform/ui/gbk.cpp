/*
 * Measures and trims text by its length in GBK bytes, encoding one character at a time with iconv.
 * ASCII counts as one byte without calling iconv. An unconvertible character counts as one byte,
 * and when no converter opens, as two.
 */
#include <iconv.h>

#include <QList>

#include "platform/ui/detail/gbk.h"

namespace platform::ui::detail {
namespace {

// Bytes one character takes in GBK; a character GBK lacks is written as '?' (one byte).
int CharLength(char32_t ch) {
  if (ch < 0x80) return 1;
  iconv_t cd = iconv_open("GBK", "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 2;
  char in[4] = {static_cast<char>(ch & 0xFF), static_cast<char>((ch >> 8) & 0xFF),
                static_cast<char>((ch >> 16) & 0xFF), static_cast<char>((ch >> 24) & 0xFF)};
  char out[8];
  char* inp = in;
  char* outp = out;
  size_t inleft = sizeof in;
  size_t outleft = sizeof out;
  const size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return 1;
  return static_cast<int>(sizeof out - outleft);
}

}  // namespace

int GbkLength(const QString& text) {
  int total = 0;
  for (char32_t ch : text.toUcs4()) total += CharLength(ch);
  return total;
}

// Keeps the longest prefix that fits without splitting a character; for example, 3 bytes keep "a"
// and one of two following 2-byte characters. A limit of 0 or less gives an empty string.
QString CutToGbk(const QString& text, int bytes) {
  const QList<uint> chars = text.toUcs4();
  int total = 0;
  qsizetype keep = 0;
  for (uint ch : chars) {
    const int n = CharLength(ch);
    if (total + n > bytes) break;
    total += n;
    ++keep;
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), keep);
}

}  // namespace platform::ui::detail
