/*
 * Implements Windows-style drawing on top of Qt. Pens, brushes and fonts only record their
 * settings. Bitmaps, regions and image lists hold a QImage, a QRegion or a list of images. Each
 * CDC drawing call builds a lambda and hands it to Impl::Paint, which runs it on a lent painter,
 * an active printer painter, or the image of the selected bitmap or of the context itself. After
 * drawing into an image, Paint asks the host window to show the touched area. The context keeps
 * pointers to the selected pen, brush and font and reads them at each draw, so selected objects
 * must outlive their selection. Printing runs StartDoc, then StartPage for each page, then EndDoc.
 */
#include "platform/ui/gdi.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <cstdlib>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/resources_internal.h"

namespace {

// Function-local statics, built on first use and shared by every context. Any index other than
// WHITE_PEN or NULL_PEN gives the black pen.
CPen& StockPen(int index) {
  static CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  static CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  static CPen null(PS_NULL, 1, 0);
  return index == WHITE_PEN ? white : index == NULL_PEN ? null : black;
}

CBrush& StockBrush(int index) {
  static CBrush white(RGB(255, 255, 255));
  static CBrush black(RGB(0, 0, 0));
  static CBrush null;
  // The comma expression runs MakeNull once, during the static's one-time initialisation, so the
  // null brush is made before its first use.
  static const bool null_made = (null.MakeNull(), true);
  (void)null_made;
  // Any index other than BLACK_BRUSH or NULL_BRUSH gives the white brush.
  return index == BLACK_BRUSH ? black : index == NULL_BRUSH ? null : white;
}

}  // namespace

// The handle is the address of the shared stock object, which SelectStockObject turns back into a
// pen or brush. An unknown index gives nullptr.
HGDIOBJ GetStockObject(int index) {
  switch (index) {
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      return &StockPen(index);
    case WHITE_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
      return &StockBrush(index);
    default:
      return nullptr;
  }
}

// ---- GDI objects --------------------------------------------------------------------------------

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  // Nothing is allocated, so creating again just overwrites the settings and always succeeds.
  created_ = true;
  style_ = style;
  width_ = width;
  color_ = color;
  return TRUE;
}

// Returns whether the pen was created. Style, width and colour stay as they were, and drawing
// still reads them while the pen is selected.
BOOL CPen::DeleteObject() {
  const BOOL was = created_;
  created_ = false;
  return was;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  created_ = true;
  // Clearing null_ lets a brush made null by MakeNull become solid again.
  null_ = false;
  color_ = color;
  return TRUE;
}

BOOL CBrush::DeleteObject() {
  const BOOL was = created_;
  created_ = false;
  return was;
}

BOOL CFont::CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE underline, BYTE,
                       BYTE, BYTE, BYTE, BYTE, BYTE, const char* face) {
  created_ = true;
  // Either sign gives the same size, e.g. -16 and 16 both give 16 pixels. The point size is
  // cleared so that ToQFont uses only the pixel size.
  pixel_height_ = std::abs(height);
  point_tenths_ = 0;
  // FW_DONTCARE (0) is stored as FW_NORMAL (400), so ToQFont always gets a real weight.
  weight_ = weight == FW_DONTCARE ? FW_NORMAL : weight;
  italic_ = italic != 0;
  underline_ = underline != 0;
  face_ = face != nullptr ? face : "";
  return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const char* face, CDC*) {
  created_ = true;
  pixel_height_ = 0;
  // Tenths of a point, e.g. 90 becomes 9.0 points in ToQFont. The pixel height is cleared so it
  // does not compete with the point size.
  point_tenths_ = pointSizeTenths;
  weight_ = FW_NORMAL;
  face_ = face != nullptr ? face : "";
  return TRUE;
}

BOOL CFont::DeleteObject() {
  const BOOL was = created_;
  created_ = false;
  return was;
}

// Impl always exists, so impl() can be dereferenced; a null image stands for "not created".
CBitmap::CBitmap() : impl_(std::make_unique<Impl>()) {}
CBitmap::~CBitmap() = default;

BOOL CBitmap::LoadBitmap(UINT id) {
  // Replaces any previous image even when the id is unknown, which leaves the bitmap empty.
  impl_->image = platform::ui::detail::FindBitmapImage(id);
  return impl_->image.isNull() ? FALSE : TRUE;
}

BOOL CBitmap::LoadFromFile(const std::string& path) {
  QImage image;
  // On a failed load the previous image is kept. A successful load is converted to RGB32, which
  // drops any alpha.
  if (!image.load(QString::fromStdString(path))) return FALSE;
  impl_->image = image.convertToFormat(QImage::Format_RGB32);
  return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
  // A non-positive size fails and keeps the previous image.
  if (width <= 0 || height <= 0) return FALSE;
  // With alpha, so that a copy of a see-through window area stays see-through when drawn back.
  impl_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  impl_->image.fill(Qt::black);
  return TRUE;
}

BOOL CBitmap::DeleteObject() {
  const BOOL was = impl_->image.isNull() ? FALSE : TRUE;
  impl_->image = QImage();
  return was;
}

BOOL CBitmap::GetBitmap(BITMAP* info) const {
  // Fills type 0, width, height, bytes per line, one plane, 32 bits per pixel and no pixel
  // pointer.
  if (impl_->image.isNull() || info == nullptr) return FALSE;
  *info = BITMAP{0, impl_->image.width(), impl_->image.height(),
                 static_cast<LONG>(impl_->image.bytesPerLine()), 1, 32, nullptr};
  return TRUE;
}

CSize CBitmap::GetSize() const { return CSize(impl_->image.width(), impl_->image.height()); }
bool CBitmap::IsCreated() const { return !impl_->image.isNull(); }

COLORREF CBitmap::PixelAt(int x, int y) const {
  // A point outside the image, or no image at all, reads as 0.
  if (!impl_->image.valid(x, y)) return 0;
  return platform::ui::detail::FromQColor(QColor(impl_->image.pixel(x, y)));
}

CRgn::CRgn() : impl_(std::make_unique<Impl>()) {}
CRgn::~CRgn() = default;

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
  // Right and bottom are exclusive; for example (0,0,10,5) covers x 0..9 and y 0..4.
  impl_->region = QRegion(left, top, right - left, bottom - top);
  impl_->created = true;
  return TRUE;
}

BOOL CRgn::CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseW, int ellipseH) {
  QPainterPath path;
  // Qt takes corner radii, so each radius is half of the ellipse's width or height. The path is
  // flattened to a polygon to make the region.
  path.addRoundedRect(QRectF(left, top, right - left, bottom - top), ellipseW / 2.0, ellipseH / 2.0);
  impl_->region = QRegion(path.toFillPolygon().toPolygon());
  impl_->created = true;
  return TRUE;
}

BOOL CRgn::CreateEllipticRgn(int left, int top, int right, int bottom) {
  impl_->region = QRegion(left, top, right - left, bottom - top, QRegion::Ellipse);
  impl_->created = true;
  return TRUE;
}

// An uncreated or deleted region is empty, so every point gives FALSE.
BOOL CRgn::PtInRegion(int x, int y) const { return impl_->region.contains(QPoint(x, y)) ? TRUE : FALSE; }

BOOL CRgn::DeleteObject() {
  const BOOL was = impl_->created ? TRUE : FALSE;
  impl_->region = QRegion();
  impl_->created = false;
  return was;
}

CImageList::CImageList() : impl_(std::make_unique<Impl>()) {}
CImageList::~CImageList() = default;

BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
  // Sets the size every image gets and discards earlier images. Flags and growth counts are
  // ignored.
  impl_->size = QSize(cx, cy);
  impl_->images.clear();
  impl_->created = true;
  return TRUE;
}

int CImageList::Add(HICON icon) {
  QImage image = platform::ui::detail::FindIconImage(icon);
  // Returns -1 when the list was never created or the icon has no image.
  if (!impl_->created || image.isNull()) return -1;
  // Each icon is scaled to the list size, ignoring its aspect ratio, and stored with premultiplied
  // alpha for drawing.
  impl_->images.push_back(image.scaled(impl_->size).convertToFormat(
      QImage::Format_ARGB32_Premultiplied));
  return static_cast<int>(impl_->images.size()) - 1;
}

int CImageList::Add(CBitmap* bitmap, COLORREF maskColor) {
  if (!impl_->created || bitmap == nullptr || !bitmap->IsCreated()) return -1;
  QImage strip = bitmap->impl().image.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = platform::ui::detail::ToQColor(maskColor).rgb();
  for (int y = 0; y < strip.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x) {
      // Only the red, green and blue bytes are compared, so the key matches whatever alpha the
      // pixel has. A match becomes fully transparent.
      if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF)) row[x] = 0;
    }
  }
  // A bitmap wider than one image holds several side by side.
  const int first = static_cast<int>(impl_->images.size());
  // A list width of 0 takes the whole strip as one image. Image height is never scaled to the list
  // size.
  const int w = impl_->size.width() > 0 ? impl_->size.width() : strip.width();
  // For a 48-pixel strip and a width of 16, images are cut at x 0, 16 and 32. A 50-pixel strip
  // also gives three, because the narrower leftover columns are dropped.
  for (int x = 0; x + w <= strip.width(); x += w) {
    impl_->images.push_back(
        strip.copy(x, 0, w, strip.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  // Returns the index of the first new image, or -1 when the strip is narrower than one image.
  return static_cast<int>(impl_->images.size()) > first ? first : -1;
}

int CImageList::GetImageCount() const { return static_cast<int>(impl_->images.size()); }
CSize CImageList::ImageSize() const { return CSize(impl_->size.width(), impl_->size.height()); }

BOOL CImageList::DeleteImageList() {
  const BOOL was = impl_->created ? TRUE : FALSE;
  impl_->images.clear();
  impl_->created = false;
  return was;
}

// The drawing style is ignored; the image is drawn at its stored size with normal alpha blending.
BOOL CImageList::Draw(CDC* dc, int index, POINT point, UINT) {
  if (dc == nullptr || index < 0 || index >= GetImageCount()) return FALSE;
  const QImage& image = impl_->images[static_cast<size_t>(index)];
  dc->impl().Paint([&](QPainter& p) { p.drawImage(QPoint(point.x, point.y), image); });
  return TRUE;
}

// ---- device context ------------------------------------------------------------------------------

namespace {

using platform::ui::detail::ToQColor;

// Only three raster ops get their own mode. Every other mode, including R2_COPYPEN, R2_BLACK and
// R2_WHITE, draws the pen colour with ordinary blending.
QPainter::CompositionMode ModeForRop2(int rop) {
  switch (rop) {
    case R2_NOTXORPEN:
      return QPainter::RasterOp_NotSourceXorDestination;
    case R2_XORPEN:
      return QPainter::RasterOp_SourceXorDestination;
    case R2_NOT:
      return QPainter::RasterOp_NotDestination;
    default:
      return QPainter::CompositionMode_SourceOver;
  }
}

// SRCCOPY and any unknown code replace the destination pixels, alpha included.
QPainter::CompositionMode ModeForBlt(DWORD rop) {
  switch (rop) {
    case SRCAND:
      return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT:
      return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT:
      return QPainter::RasterOp_SourceXorDestination;
    default:
      return QPainter::CompositionMode_Source;
  }
}

// keep is true for DT_NOPREFIX. For example "Sa&ve && Exit" becomes "Save & Exit"; a lone '&' at
// the end is kept.
QString StripPrefix(const std::string& text, bool keep) {
  QString s = QString::fromStdString(text);
  if (keep) return s;
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) ++i;  // "&&" shows one '&'; "&x" shows "x"
    out.append(s[i]);
  }
  return out;
}

// Pixels of a one-pixel line from a to b, leaving out b, as the window system draws them.
QPolygon LinePixels(QPoint a, QPoint b, int style) {
  // A Bresenham walk using an integer error term. The loop stops on reaching b, so b is not drawn,
  // and a == b gives no points.
  QPolygon points;
  int x = a.x(), y = a.y();
  const int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
  const int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
  int err = dx + dy;
  int n = 0;
  while (x != b.x() || y != b.y()) {
    // n counts every pixel stepped, so PS_DOT lights every other pixel and PS_DASH lights 18 of
    // each 24. Any other style is solid. The pattern restarts with each call.
    const bool on = style == PS_DOT ? (n % 2 == 0) : style == PS_DASH ? (n % 24 < 18) : true;
    if (on) points << QPoint(x, y);
    ++n;
    // Both steps may happen in one pass for a diagonal move. For a=(0,0), b=(3,1) the points are
    // (0,0), (1,0) and (2,1).
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
  return points;
}

}  // namespace

namespace platform::ui::detail {

// Starts from the application font, so fields left unset keep its values. A null or uncreated font
// returns it unchanged.
QFont ToQFont(const CFont* font) {
  QFont q = QApplication::font();
  if (font == nullptr || !font->IsCreated()) return q;
  if (!font->Face().empty()) q.setFamily(QString::fromStdString(font->Face()));
  // Each create function clears the other size field, so only one of these two sizes applies.
  if (font->PixelHeight() > 0) q.setPixelSize(font->PixelHeight());
  if (font->PointSizeTenths() > 0) q.setPointSizeF(font->PointSizeTenths() / 10.0);
  // Qt 6 weights use the same 100-900 scale, so 400 and 700 map to Normal and Bold.
  q.setWeight(static_cast<QFont::Weight>(font->Weight()));
  q.setItalic(font->Italic());
  q.setUnderline(font->Underline());
  return q;
}

}  // namespace platform::ui::detail

CDC::Impl::Impl() {
  // Starting with stock objects lets drawing dereference pen and brush without a null check.
  // SelectObject ignores null for these two, so they stay non-null. The font may be null, which
  // means the application font.
  pen = &StockPen(BLACK_PEN);
  brush = &StockBrush(WHITE_BRUSH);
}

CDC::Impl::~Impl() = default;

QImage* CDC::Impl::Target() {
  // A selected bitmap takes precedence over the context's own image; with neither, the result is
  // nullptr and drawing does nothing.
  if (bitmap != nullptr) return &bitmap->impl().image;
  return image;
}

// A window's context shows what it drew at once, through whatever covers the window with its
// content; a paint context shows the area it paints.
void CDC::Impl::Touched() {
  // An empty clip means the whole window rect is shown.
  if (host != nullptr) host->ShowArea(clip.isEmpty() ? QRegion(host->rect()) : clip);
}

void CDC::Impl::Paint(const std::function<void(QPainter&)>& draw) {
  // save and restore stop the lambda's composition mode, pen and font from leaking into the
  // owner's painter.
  if (lent != nullptr) {
    lent->save();
    draw(*lent);
    lent->restore();
    return;
  }
  if (printer_painter != nullptr) {
    // A printer painter exists only between StartDoc and EndDoc, and draws only while active.
    if (printer_painter->isActive()) draw(*printer_painter);
    return;
  }
  QImage* target = Target();
  if (target == nullptr || target->isNull()) return;
  // A fresh painter per call, so each lambda starts from default painter state. The clip and the
  // Touched call apply only on this image path.
  QPainter p(target);
  if (!clip.isEmpty()) p.setClipRegion(clip);
  draw(p);
  p.end();
  Touched();
}

CDC::CDC() : impl_(std::make_unique<Impl>()) {}
CDC::~CDC() = default;

BOOL CDC::CreateCompatibleDC(CDC*) {
  // The source context is ignored. Dropping the image means the context draws only into a bitmap
  // selected into it.
  impl_->memory = true;
  impl_->image = nullptr;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  // Only forgets the bitmap and image; neither is deleted here.
  impl_->bitmap = nullptr;
  impl_->image = nullptr;
  return TRUE;
}

CPen* CDC::SelectObject(CPen* pen) {
  CPen* old = impl_->pen;
  // A null pen leaves the selection unchanged. The old pen is still returned.
  if (pen != nullptr) impl_->pen = pen;
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = impl_->brush;
  if (brush != nullptr) impl_->brush = brush;
  return old;
}

CFont* CDC::SelectObject(CFont* font) {
  CFont* old = impl_->font;
  // Null is accepted and means the application font.
  impl_->font = font;
  return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  CBitmap* old = impl_->bitmap;
  // Null falls back to the context's own image in Target.
  impl_->bitmap = bitmap;
  return old;
}

// Returns the previously selected pen or brush, or nullptr for any other index.
CGdiObject* CDC::SelectStockObject(int index) {
  HGDIOBJ object = GetStockObject(index);
  switch (index) {
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      return SelectObject(static_cast<CPen*>(static_cast<CGdiObject*>(object)));
    case WHITE_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
      return SelectObject(static_cast<CBrush*>(static_cast<CGdiObject*>(object)));
    default:
      return nullptr;
  }
}

// Each setter returns the previous value through std::exchange.
COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(impl_->text_color, color); }
COLORREF CDC::GetTextColor() const { return impl_->text_color; }
COLORREF CDC::SetBkColor(COLORREF color) { return std::exchange(impl_->bk_color, color); }
COLORREF CDC::GetBkColor() const { return impl_->bk_color; }
int CDC::SetBkMode(int mode) { return std::exchange(impl_->bk_mode, mode); }
int CDC::GetBkMode() const { return impl_->bk_mode; }
int CDC::SetROP2(int mode) { return std::exchange(impl_->rop2, mode); }
int CDC::GetROP2() const { return impl_->rop2; }
// Stored only; StretchBlt here does not read it.
int CDC::SetStretchBltMode(int mode) { return std::exchange(impl_->stretch_mode, mode); }

CPoint CDC::MoveTo(int x, int y) {
  const CPoint old(impl_->position.x(), impl_->position.y());
  impl_->position = QPoint(x, y);
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  const QPoint from = impl_->position;
  const QPoint to(x, y);
  // The position moves even with a null pen, so the next LineTo continues from this point.
  impl_->position = to;
  const CPen* pen = impl_->pen;
  if (pen->Style() == PS_NULL) return TRUE;
  const QColor color = ToQColor(pen->Color());
  const int rop = impl_->rop2;
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForRop2(rop));
    // One-pixel pens use LinePixels, which leaves out the end point and applies the dot and dash
    // patterns. Wider pens draw a solid round-capped line that includes the end point and ignores
    // the style.
    if (pen->Width() <= 1) {
      p.setPen(QPen(color, 1));
      p.drawPoints(LinePixels(from, to, pen->Style()));
    } else {
      p.setPen(QPen(color, pen->Width(), Qt::SolidLine, Qt::RoundCap));
      p.drawLine(from, to);
    }
  });
  return TRUE;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  // Also becomes the background colour, so later opaque text uses it.
  impl_->bk_color = color;
  const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  impl_->Paint([&](QPainter& p) {
    // Source mode replaces the pixels, alpha included, and ignores the ROP2 mode.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, ToQColor(color));
  });
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  // For example (2,3,10,4) gives the rect 2,3 to 12,7.
  const RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
  // A null brush, or one made null, draws nothing.
  if (brush == nullptr || brush->IsNull()) return;
  const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  const QColor color = ToQColor(brush->Color());
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, color);
  });
}

void CDC::FrameRect(LPCRECT rect, CBrush* brush) {
  if (brush == nullptr || brush->IsNull()) return;
  const CRect r(*rect);
  // Four one-pixel bands inside the rect. Corners are filled twice, which makes no difference in
  // Source mode.
  const RECT edges[] = {{r.left, r.top, r.right, r.top + 1},
                        {r.left, r.bottom - 1, r.right, r.bottom},
                        {r.left, r.top, r.left + 1, r.bottom},
                        {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& e : edges) FillRect(&e, brush);
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
  const CPen* pen = impl_->pen;
  const CBrush* brush = impl_->brush;
  const bool outline = pen->Style() != PS_NULL;
  const int w = outline ? std::max(1, pen->Width()) : 0;
  const int rop = impl_->rop2;
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForRop2(rop));
    p.setPen(Qt::NoPen);
    if (!brush->IsNull()) {
      // Without a pen the filled area is one pixel smaller on the right and bottom.
      const QRect inner = outline ? QRect(QPoint(left + w, top + w), QPoint(right - 1 - w, bottom - 1 - w))
                                  : QRect(QPoint(left, top), QPoint(right - 2, bottom - 2));
      if (inner.isValid()) p.fillRect(inner, ToQColor(brush->Color()));
    }
    if (outline) {
      const QColor c = ToQColor(pen->Color());
      p.fillRect(QRect(left, top, right - left, w), c);
      p.fillRect(QRect(left, bottom - w, right - left, w), c);
      p.fillRect(QRect(left, top + w, w, bottom - top - 2 * w), c);
      p.fillRect(QRect(right - w, top + w, w, bottom - top - 2 * w), c);
    }
  });
  return TRUE;
}

BOOL CDC::RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH) {
  const CPen* pen = impl_->pen;
  const CBrush* brush = impl_->brush;
  const int rop = impl_->rop2;
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForRop2(rop));
    p.setPen(pen->Style() == PS_NULL ? QPen(Qt::NoPen)
                                     : QPen(ToQColor(pen->Color()), std::max(1, pen->Width())));
    p.setBrush(brush->IsNull() ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush->Color())));
    // A one-pixel Qt outline reaches one pixel past the rect, so shrinking by one keeps the shape
    // within left..right-1. Qt radii are half the ellipse size.
    p.drawRoundedRect(QRect(left, top, right - left - 1, bottom - top - 1), ellipseW / 2.0,
                      ellipseH / 2.0);
  });
  return TRUE;
}

BOOL CDC::Ellipse(int left, int top, int right, int bottom) {
  const CPen* pen = impl_->pen;
  const CBrush* brush = impl_->brush;
  const int rop = impl_->rop2;
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForRop2(rop));
    p.setPen(pen->Style() == PS_NULL ? QPen(Qt::NoPen)
                                     : QPen(ToQColor(pen->Color()), std::max(1, pen->Width())));
    p.setBrush(brush->IsNull() ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush->Color())));
    // Shrunk by one for the same reason as in RoundRect.
    p.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
  });
  return TRUE;
}

void CDC::Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight) {
  const CRect r(*rect);
  // The top and left edges stop one pixel short, so the bottom-right colour owns the top-right and
  // bottom-left corners. Because FillSolidRect changes the background colour, it ends up as
  // bottomRight.
  FillSolidRect(r.left, r.top, r.Width() - 1, 1, topLeft);
  FillSolidRect(r.left, r.top, 1, r.Height() - 1, topLeft);
  FillSolidRect(r.right - 1, r.top, 1, r.Height(), bottomRight);
  FillSolidRect(r.left, r.bottom - 1, r.Width(), 1, bottomRight);
}

void CDC::DrawFocusRect(LPCRECT rect) {
  const CRect r(*rect);
  impl_->Paint([&](QPainter& p) {
    // XOR with white inverts each pixel, so drawing the same rect twice restores it.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1));
    QPolygon dots;
    for (int x = r.left; x < r.right; x += 2) dots << QPoint(x, r.top) << QPoint(x, r.bottom - 1);
    // The side columns start two rows down and stop before the bottom row, so they do not repeat
    // the corner pixels taken by the rows.
    for (int y = r.top + 2; y < r.bottom - 1; y += 2) dots << QPoint(r.left, y) << QPoint(r.right - 1, y);
    p.drawPoints(dots);
  });
}

BOOL CDC::TextOut(int x, int y, const std::string& text) {
  const QString s = QString::fromStdString(text);
  const QFont font = platform::ui::detail::ToQFont(impl_->font);
  const QFontMetrics metrics(font);
  // The box is as wide as the text's advance and as high as the font. It is filled first in opaque
  // mode.
  const QRect box(x, y, metrics.horizontalAdvance(s), metrics.height());
  impl_->Paint([&](QPainter& p) {
    if (impl_->bk_mode == OPAQUE) p.fillRect(box, ToQColor(impl_->bk_color));
    p.setFont(font);
    p.setPen(ToQColor(impl_->text_color));
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  });
  return TRUE;
}

int CDC::DrawText(const std::string& text, LPRECT rect, UINT format) {
  // '&' prefixes are removed unless DT_NOPREFIX is set.
  const QString s = StripPrefix(text, (format & DT_NOPREFIX) != 0);
  const QFont font = platform::ui::detail::ToQFont(impl_->font);
  int flags = 0;
  // DT_CENTER wins over DT_RIGHT. Vertical alignment is honoured only with DT_SINGLELINE.
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  }
  const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  const QFontMetrics metrics(font);
  const QRect needed = metrics.boundingRect(r, flags, s);
  // Only measures: left and top are kept, right and bottom come from the needed size, and nothing
  // is drawn.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + needed.width();
    rect->bottom = rect->top + needed.height();
    return needed.height();
  }
  QString shown = s;
  // Elides to the rect width. The opaque fill below still uses the size of the unelided text,
  // clipped to the rect.
  if (format & DT_END_ELLIPSIS) shown = metrics.elidedText(s, Qt::ElideRight, r.width());
  impl_->Paint([&](QPainter& p) {
    if (impl_->bk_mode == OPAQUE) p.fillRect(needed.intersected(r), ToQColor(impl_->bk_color));
    p.setFont(font);
    p.setPen(ToQColor(impl_->text_color));
    p.drawText(r, flags, shown);
  });
  return needed.height();
}

CSize CDC::GetTextExtent(const std::string& text) const {
  const QFontMetrics metrics(platform::ui::detail::ToQFont(impl_->font));
  // Measures one line and does not remove '&' prefixes.
  return CSize(metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height());
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY, DWORD rop) {
  return StretchBlt(x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                     int srcWidth, int srcHeight, DWORD rop) {
  if (src == nullptr) return FALSE;
  QImage* source = src->impl_->Target();
  if (source == nullptr || source->isNull()) return FALSE;
  // A copy, so that a context may copy within its own image.
  const QImage part = source->copy(srcX, srcY, srcWidth, srcHeight);
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForBlt(rop));
    // Qt scales the part to the destination rect.
    p.drawImage(QRect(x, y, width, height), part);
  });
  return TRUE;
}

BOOL CDC::TransparentBlt(int x, int y, int width, int height, CDC* src, int srcX, int srcY,
                         int srcWidth, int srcHeight, UINT keyColor) {
  if (src == nullptr) return FALSE;
  QImage* source = src->impl_->Target();
  if (source == nullptr || source->isNull()) return FALSE;
  QImage part = source->copy(srcX, srcY, srcWidth, srcHeight).convertToFormat(QImage::Format_ARGB32);
  // Scaled before keying; scaled() defaults to the fast transformation, so no blended colours
  // appear that would escape the key.
  if (part.size() != QSize(width, height)) part = part.scaled(width, height);
  const QRgb key = ToQColor(keyColor).rgb() & 0xFFFFFF;
  for (int row = 0; row < part.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(part.scanLine(row));
    for (int col = 0; col < part.width(); ++col) {
      // The alpha byte is ignored in the comparison. Keyed pixels become fully transparent, and
      // the result is drawn with normal blending.
      if ((line[col] & 0xFFFFFF) == key) line[col] = 0;
    }
  }
  impl_->Paint([&](QPainter& p) { p.drawImage(QPoint(x, y), part); });
  return TRUE;
}

int CDC::StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                       int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
  if (bits == nullptr || info == nullptr) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only 24- and 32-bit pixels are accepted. Any other input returns 0 and draws nothing.
  if (h.biWidth <= 0 || h.biHeight == 0 || (h.biBitCount != 24 && h.biBitCount != 32)) return 0;
  const int w = h.biWidth;
  const int rows = std::abs(h.biHeight);
  const int bytes = h.biBitCount / 8;
  // Rows are padded to 4 bytes; for example, 3 pixels at 24 bits take 9 bytes, giving a stride of
  // 12.
  const int stride = ((w * bytes) + 3) & ~3;
  QImage image(w, rows, QImage::Format_RGB32);
  const auto* data = static_cast<const unsigned char*>(bits);
  for (int row = 0; row < rows; ++row) {
    const unsigned char* line = data + static_cast<std::size_t>(row) * stride;
    // A positive height stores rows bottom-up, so the first data row becomes the last image row.
    const int dest_row = h.biHeight > 0 ? rows - 1 - row : row;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(dest_row));
    for (int col = 0; col < w; ++col) {
      const unsigned char* px = line + col * bytes;
      // Bytes are blue, green, red; the fourth byte of 32-bit pixels is ignored.
      out[col] = qRgb(px[2], px[1], px[0]);
    }
  }
  const QImage part = image.copy(srcX, srcY, srcWidth, srcHeight);
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(ModeForBlt(rop));
    p.drawImage(QRect(x, y, width, height), part);
  });
  // Returns the number of source rows.
  return rows;
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  const QImage image = platform::ui::detail::FindIconImage(icon);
  if (image.isNull()) return FALSE;
  impl_->Paint([&](QPainter& p) { p.drawImage(QPoint(x, y), image); });
  return TRUE;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
  impl_->Paint([&](QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(x, y, 1, 1), ToQColor(color));
  });
  // Returns the requested colour, not a value read back.
  return color;
}

COLORREF CDC::GetPixel(int x, int y) const {
  QImage* target = impl_->Target();
  // Reads only from the selected bitmap or the context's image. A miss gives 0xFFFFFFFF.
  if (target == nullptr || !target->valid(x, y)) return 0xFFFFFFFF;
  return platform::ui::detail::FromQColor(QColor(target->pixel(x, y)));
}

int CDC::SaveDC() {
  // Saves the selections and settings, but not the selected bitmap or the clip. The returned level
  // counts from 1.
  impl_->saved.push_back(Impl::State{impl_->pen, impl_->brush, impl_->font, impl_->text_color,
                                     impl_->bk_color, impl_->bk_mode, impl_->rop2,
                                     impl_->position});
  return static_cast<int>(impl_->saved.size());
}

BOOL CDC::RestoreDC(int saved) {
  // A positive value is a level from SaveDC; a negative one counts back from the latest, so -1 is
  // the top. With 3 saved, -1 gives index 2 and level 2 gives index 1. A large negative wraps to a
  // huge index and fails the bounds check.
  const std::size_t index = saved < 0 ? impl_->saved.size() + saved : static_cast<std::size_t>(saved) - 1;
  if (saved == 0 || index >= impl_->saved.size()) return FALSE;
  const Impl::State s = impl_->saved[index];
  // The chosen level and every level above it are dropped.
  impl_->saved.resize(index);
  impl_->pen = s.pen;
  impl_->brush = s.brush;
  impl_->font = s.font;
  impl_->text_color = s.text;
  impl_->bk_color = s.bk;
  impl_->bk_mode = s.bk_mode;
  impl_->rop2 = s.rop2;
  impl_->position = s.position;
  return TRUE;
}

int CDC::StartDoc(const char* documentName) {
  // Fails without a printer, or if the painter cannot begin, and then leaves no painter behind.
  if (impl_->printer == nullptr) return -1;
  impl_->printer->setDocName(QString::fromUtf8(documentName != nullptr ? documentName : ""));
  impl_->printer_painter = std::make_unique<QPainter>();
  if (!impl_->printer_painter->begin(impl_->printer.get())) {
    impl_->printer_painter.reset();
    return -1;
  }
  impl_->pages = 0;
  return 1;
}

int CDC::StartPage() {
  if (impl_->printer_painter == nullptr) return -1;
  // The first page is already open after begin. Each later StartPage calls newPage, so the third
  // call makes page three.
  if (impl_->pages++ > 0) impl_->printer->newPage();
  return 1;
}

// Only reports whether a document is open.
int CDC::EndPage() { return impl_->printer_painter != nullptr ? 1 : -1; }

int CDC::EndDoc() {
  if (impl_->printer_painter == nullptr) return -1;
  // Ending the painter finishes the print job.
  impl_->printer_painter->end();
  impl_->printer_painter.reset();
  return 1;
}

int CDC::GetDeviceCaps(int index) const {
  if (impl_->printer != nullptr) {
    // The printable area in printer pixels, at the printer's resolution.
    const QRect page = impl_->printer->pageLayout().paintRectPixels(impl_->printer->resolution());
    switch (index) {
      case HORZRES: return page.width();
      case VERTRES: return page.height();
      case LOGPIXELSX:
      case LOGPIXELSY: return impl_->printer->resolution();
      default: return 0;
    }
  }
  const QSize screen = platform::ui::detail::ScreenSize();
  switch (index) {
    case HORZRES: return screen.width();
    case VERTRES: return screen.height();
    case LOGPIXELSX:
    // The screen is always reported as 96 dots per inch.
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

namespace platform::ui::detail {

void MakePrinterContext(CDC& dc, std::unique_ptr<QPrinter> printer) {
  // The context takes ownership of the printer.
  dc.impl().printer = std::move(printer);
}

}  // namespace platform::ui::detail
