/*
 * Draws the suite's button faces, pair labels, pad base, state icons, program icon and logo, then
 * registers them as resource images by id or writes them to files. Each glyph is an Adwaita
 * symbolic SVG found through ThemeFile, or an Arrow shape; PaintGlyph paints either one in a
 * single colour. Faces, labels, the pad base and the logo are drawn on a transparent Blank image,
 * then Flatten turns them into opaque pictures whose empty pixels carry the backing's key colour.
 * State and program icons skip Flatten and keep their alpha.
 */
#include "platform/ui/art.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/resources_internal.h"

namespace platform::ui::art {
namespace {

// The symbolic icons of the Adwaita theme, by folder and name.
constexpr const char* kThemeFolder = "/usr/share/icons/Adwaita/scalable/";

struct ThemeName {
  Glyph glyph;
  const char* file;  // below kThemeFolder; null for the glyphs drawn as our own shapes
};
// A glyph with no entry here gets null from ThemeFile, so PaintGlyph draws it as Arrow's default,
// an upward triangle. Some files serve two glyphs, for example the camera photo icon for kIris and
// kSnapshot.
constexpr ThemeName kThemeNames[] = {
    {Glyph::kFullScreen, "actions/view-fullscreen-symbolic.svg"},
    {Glyph::kSplit, "actions/view-grid-symbolic.svg"},
    {Glyph::kSettings, "emblems/emblem-system-symbolic.svg"},
    {Glyph::kRolling, "status/media-playlist-repeat-symbolic.svg"},
    {Glyph::kTvWall, "devices/video-joined-displays-symbolic.svg"},
    {Glyph::kMinimise, "ui/window-minimize-symbolic.svg"},
    {Glyph::kClose, "ui/window-close-symbolic.svg"},
    {Glyph::kUp, nullptr},
    {Glyph::kDown, nullptr},
    {Glyph::kLeft, nullptr},
    {Glyph::kRight, nullptr},
    {Glyph::kPadCentre, "emblems/emblem-synchronizing-symbolic.svg"},
    {Glyph::kZoomIn, "actions/zoom-in-symbolic.svg"},
    {Glyph::kZoomOut, "actions/zoom-out-symbolic.svg"},
    {Glyph::kPlus, "actions/value-increase-symbolic.svg"},
    {Glyph::kMinus, "actions/value-decrease-symbolic.svg"},
    {Glyph::kFocus, "actions/find-location-symbolic.svg"},
    {Glyph::kIris, "devices/camera-photo-symbolic.svg"},
    {Glyph::kPlay, "actions/media-playback-start-symbolic.svg"},
    {Glyph::kPause, "actions/media-playback-pause-symbolic.svg"},
    {Glyph::kStop, "actions/media-playback-stop-symbolic.svg"},
    {Glyph::kRecord, "actions/media-record-symbolic.svg"},
    {Glyph::kSnapshot, "devices/camera-photo-symbolic.svg"},
    {Glyph::kSeekForward, "actions/media-seek-forward-symbolic.svg"},
    {Glyph::kSeekBackward, "actions/media-seek-backward-symbolic.svg"},
    {Glyph::kSkipForward, "actions/media-skip-forward-symbolic.svg"},
    {Glyph::kSkipBackward, "actions/media-skip-backward-symbolic.svg"},
    {Glyph::kListen, "status/audio-volume-high-symbolic.svg"},
    {Glyph::kTalk, "devices/audio-input-microphone-symbolic.svg"},
    {Glyph::kFolder, "places/folder-symbolic.svg"},
    {Glyph::kSave, "actions/document-save-symbolic.svg"},
    {Glyph::kSearch, "actions/system-search-symbolic.svg"},
    {Glyph::kPrint, "actions/document-print-symbolic.svg"},
    {Glyph::kGroup, "places/folder-symbolic.svg"},
    {Glyph::kDevice, "places/network-server-symbolic.svg"},
    {Glyph::kDeviceOffline, "status/network-offline-symbolic.svg"},
    {Glyph::kChannel, "devices/camera-video-symbolic.svg"},
    {Glyph::kChannelLost, "status/camera-disabled-symbolic.svg"},
    {Glyph::kAlarm, "status/alarm-symbolic.svg"},
};

// A linear scan where the first entry for the glyph wins; an unlisted glyph gives null, like the
// arrow entries.
const char* ThemeFile(Glyph glyph) {
  for (const ThemeName& name : kThemeNames) {
    if (name.glyph == glyph) return name.file;
  }
  return nullptr;
}

// The suite's colours: a dark face with a light rim, teal when held down (the clock's colour).
const QColor kFaceTop(78, 84, 92);
const QColor kFaceBottom(46, 50, 56);
const QColor kRim(110, 118, 128);
const QColor kInk(232, 236, 240);
const QColor kPressedTop(14, 84, 78);
const QColor kPressedBottom(22, 132, 118);
const QColor kPressedRim(34, 234, 195);
const QColor kPressedInk(255, 255, 255);
const QColor kTeal(34, 234, 195);
const QColor kPad(28, 30, 34);
const QColor kPadRim(70, 76, 84);

// Our own arrow: a rounded triangle pointing along the glyph's direction.
QPainterPath Arrow(Glyph glyph, const QRectF& box) {
  const QPointF c = box.center();
  const double r = std::min(box.width(), box.height()) / 2.0;
  QPolygonF triangle;
  // At angle 0 the triangle points up, with its apex r above the centre and its base 0.6 r below.
  // For a 20 x 20 box, r is 10. In Qt's y-down coordinates a positive rotation turns clockwise, so
  // 90 makes the apex point right and 180 makes it point down.
  triangle << QPointF(0, -r) << QPointF(r * 0.95, r * 0.6) << QPointF(-r * 0.95, r * 0.6);
  double angle = 0;
  switch (glyph) {
    case Glyph::kRight: angle = 90; break;
    case Glyph::kDown: angle = 180; break;
    case Glyph::kLeft: angle = 270; break;
    default: break;
  }
  QTransform turn;
  turn.translate(c.x(), c.y());
  turn.rotate(angle);
  QPainterPath path;
  path.addPolygon(turn.map(triangle));
  path.closeSubpath();
  return path;
}

// Paints the glyph in one colour inside box.
void PaintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour) {
  const char* file = ThemeFile(glyph);
  if (file == nullptr) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, std::max(1.0, box.width() / 10), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(colour);
    // The arrow sits an eighth inside each edge. The round-joined pen, a tenth of the box width
    // and at least 1 pixel, softens the corners.
    painter.drawPath(Arrow(glyph, box.adjusted(box.width() / 8, box.height() / 8,
                                               -box.width() / 8, -box.height() / 8)));
    painter.restore();
    return;
  }
  // The SVG is loaded again on every call. A missing or unreadable file draws nothing and reports
  // nothing.
  QSvgRenderer svg(QString(kThemeFolder) + file);
  if (!svg.isValid()) return;
  // Rendered alone, then coloured: symbolic icons are shapes whose own colour does not matter.
  // The layer has the pixels the box covers where it is shown: a painter scaled up for a large
  // icon gets a glyph drawn at that size, not a small one stretched.
  const double sx = std::abs(painter.transform().m11());
  const double sy = std::abs(painter.transform().m22());
  const QSize size(static_cast<int>(std::ceil(box.width() * sx)),
                   static_cast<int>(std::ceil(box.height() * sy)));
  QImage layer(size, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the rendered alpha and replaces every colour with the one fill, so the icon's
    // own colours are discarded.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(layer.rect(), colour);
  }
  // The target size is divided back by the scale, so the layer covers the box in painter units.
  // For example, a 16-unit box under a 2x painter gives a 32-pixel layer drawn into 16 units.
  // Rounding up with ceil can let it overhang by less than a pixel.
  painter.drawImage(QRectF(box.topLeft(), QSizeF(size.width() / sx, size.height() / sy)), layer);
}

// A picture drawn on a transparent field, then flattened for the window layer's keyed blits:
// untouched pixels become the key colour, the rest is blended over the colour it is shown on.
QImage Flatten(const QImage& drawn, Backing backing) {
  // backing.key marks the pixels to leave out; backing.under is the colour the picture will be
  // shown on.
  const QColor key = detail::ToQColor(backing.key);
  const QColor under = detail::ToQColor(backing.under);
  QImage out(drawn.size(), QImage::Format_RGB32);
  // Non-premultiplied ARGB32 makes qRed and the other channel reads return the unblended colour,
  // which the mix below assumes.
  const QImage src = drawn.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < src.height(); ++y) {
    for (int x = 0; x < src.width(); ++x) {
      const QRgb p = src.pixel(x, y);
      const int a = qAlpha(p);
      if (a == 0) {
        out.setPixel(x, y, key.rgb());
        continue;
      }
      // An integer alpha blend. With a = 128, fg = 255 and bg = 0 it gives 32640 / 255 = 128.
      auto mix = [a](int fg, int bg) { return (fg * a + bg * (255 - a)) / 255; };
      QColor c(mix(qRed(p), under.red()), mix(qGreen(p), under.green()),
               mix(qBlue(p), under.blue()));
      // A blend that happens to equal the key would vanish: nudge it.
      if (c == key) c.setRed(c.red() ^ 1);
      out.setPixel(x, y, c.rgb());
    }
  }
  return out;
}

// Sizes below 1 are raised to 1 so the painter always gets a usable image.
QImage Blank(int width, int height) {
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// kRingPart takes its centre and radii from the shape, in image coordinates. The ring is then
// clipped to the face's rounded rectangle. kRoundedKey, like any other kind, falls through to the
// rounded rectangle below.
QPainterPath FaceShape(const Shape& shape, const QRectF& r) {
  QPainterPath path;
  switch (shape.kind) {
    case Shape::kDisc:
      path.addEllipse(r);
      return path;
    case Shape::kRingPart: {
      QPainterPath ring;
      ring.addEllipse(QPointF(shape.cx, shape.cy), shape.outer, shape.outer);
      QPainterPath hole;
      hole.addEllipse(QPointF(shape.cx, shape.cy), shape.inner, shape.inner);
      QPainterPath box;
      box.addRoundedRect(r, 3, 3);
      return ring.subtracted(hole).intersected(box);
    }
    case Shape::kRoundedKey:
      break;
  }
  // The corner radius is at most 4 and at most a third of the shorter side. For a 9 x 30 key it is
  // 3.
  const double radius = std::min({4.0, r.width() / 3, r.height() / 3});
  path.addRoundedRect(r, radius, radius);
  return path;
}

QImage Face(Glyph glyph, int width, int height, const Shape& shape, bool pressed) {
  QImage image = Blank(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Insetting by half a pixel places the 1-pixel rim on whole pixels.
  const QRectF outer(0.5, 0.5, width - 1.0, height - 1.0);
  QLinearGradient fill(0, 0, 0, height);
  fill.setColorAt(0, pressed ? kPressedTop : kFaceTop);
  fill.setColorAt(1, pressed ? kPressedBottom : kFaceBottom);
  p.setPen(QPen(pressed ? kPressedRim : kRim, 1));
  p.setBrush(fill);
  const QPainterPath outline = FaceShape(shape, outer);
  p.drawPath(outline);
  // The glyph fills most of the face's shorter side, in the middle of what shows of the face;
  // held down it moves a pixel, as a key does.
  const double side = std::max(6.0, std::min(width, height) * (shape.kind == Shape::kDisc ? 0.5 : 0.65));
  QRectF box(0, 0, side, side);
  // For a ring part the bounding box covers only the visible piece of the ring, so the glyph is
  // centred on that piece.
  box.moveCenter(outline.boundingRect().center());
  if (pressed) box.translate(1, 1);
  PaintGlyph(p, glyph, box, pressed ? kPressedInk : kInk);
  return image;
}

}  // namespace

// Both images share one geometry and backing; only the pressed colours and the one-pixel glyph
// shift differ.
void RegisterButtonFaces(UINT normal_id, UINT pressed_id, Glyph glyph, int width, int height,
                         const Shape& shape, Backing backing) {
  detail::RegisterBitmapImage(normal_id, Flatten(Face(glyph, width, height, shape, false), backing));
  detail::RegisterBitmapImage(pressed_id, Flatten(Face(glyph, width, height, shape, true), backing));
}

void RegisterPairLabel(UINT id, Glyph glyph, const std::string& text, int width, int height,
                       Backing backing) {
  QImage image = Blank(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kRim, 1));
  p.setBrush(kPad);
  const double inset = height / 4.0;
  // The bar runs from half a height in from each end and fills the middle half vertically. At 120
  // x 24 that is x 12 to 108 and y 6 to 18.
  p.drawRoundedRect(QRectF(height / 2.0, inset, width - height, height - 2 * inset), 3, 3);
  // The middle part between the two buttons: the glyph, then the text.
  QFont font;
  // The font is 6/11 of the height, at least 8 pixels; a height of 24 gives 13.
  font.setPixelSize(std::max(8, height * 6 / 11));
  font.setBold(true);
  const QString label = QString::fromStdString(text);
  const QFontMetricsF metrics(font);
  const double glyph_side = height * 0.6;
  const double span = glyph_side + 2 + metrics.horizontalAdvance(label);
  // The glyph, a 2-unit gap and the text are centred together as one span.
  double x = (width - span) / 2.0;
  PaintGlyph(p, glyph, QRectF(x, (height - glyph_side) / 2.0, glyph_side, glyph_side), kTeal);
  x += glyph_side + 2;
  p.setFont(font);
  p.setPen(kInk);
  p.drawText(QRectF(x, 0, width - x, height), Qt::AlignLeft | Qt::AlignVCenter, label);
  p.end();
  detail::RegisterBitmapImage(id, Flatten(image, backing));
}

// This is the same kPad that fills the pad base, so callers can match the pad's colour.
COLORREF PadColour() { return detail::FromQColor(kPad); }

void RegisterPadBase(UINT id, int width, int height, int cx, int cy, int radius,
                     Backing backing) {
  QImage image = Blank(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The shading runs from lighter at the centre through kPad to darker at the rim.
  QRadialGradient shade(QPointF(cx, cy), radius);
  shade.setColorAt(0.0, kPad.lighter(130));
  shade.setColorAt(0.8, kPad);
  shade.setColorAt(1.0, kPad.darker(120));
  p.setPen(QPen(kPadRim, 2));
  p.setBrush(shade);
  // One pixel less than the radius keeps the 2-pixel rim inside the given radius.
  p.drawEllipse(QPointF(cx, cy), radius - 1.0, radius - 1.0);
  // An inner ring around the centre button.
  p.setPen(QPen(kPadRim, 1));
  p.drawEllipse(QPointF(cx, cy), radius * 0.55, radius * 0.55);
  p.end();
  detail::RegisterBitmapImage(id, Flatten(image, backing));
}

// A fixed 16 x 16 image painted without an antialiasing hint. It is registered unflattened, so its
// transparency survives.
void RegisterStateIcon(UINT id, Glyph glyph, COLORREF colour) {
  QImage image = Blank(16, 16);
  QPainter p(&image);
  PaintGlyph(p, glyph, QRectF(0, 0, 16, 16), detail::ToQColor(colour));
  p.end();
  detail::RegisterIconImage(id, image);
}

namespace {

// The program icon drawn on its 32 x 32 grid, scaled to size x size.
QImage ProgramIconImage(Glyph glyph, int size) {
  QImage image = Blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaling lets all the drawing below use the 32-unit grid. PaintGlyph reads this scale and
  // renders the SVG at full resolution: at size 256 the 20-unit glyph box becomes a 160-pixel
  // layer.
  p.scale(size / 32.0, size / 32.0);
  QLinearGradient fill(0, 0, 0, 32);
  fill.setColorAt(0, QColor(40, 46, 52));
  fill.setColorAt(1, QColor(20, 22, 26));
  p.setPen(QPen(kTeal, 2));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  PaintGlyph(p, glyph, QRectF(6, 6, 20, 20), kTeal);
  p.end();
  return image;
}

}  // namespace

void RegisterProgramIcon(UINT id, Glyph glyph) {
  detail::RegisterIconImage(id, ProgramIconImage(glyph, 32));
}

bool WriteProgramIcon(const std::string& path, Glyph glyph, int size) {
  // PNG keeps the transparent corners. The result is QImage::save's success flag.
  return ProgramIconImage(glyph, size).save(QString::fromStdString(path), "PNG");
}

bool WriteLogo(const std::string& path, const std::string& name, const std::string& subtitle,
               int width, int height, Backing backing) {
  QImage image = Blank(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // An emblem of a camera lens: rings in the suite's teal.
  const double r = height * 0.42;
  const QPointF centre(r + 4, height / 2.0);
  p.setPen(QPen(kTeal, std::max(2.0, r / 6)));
  p.setBrush(QColor(24, 26, 30));
  p.drawEllipse(centre, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(kTeal);
  p.drawEllipse(centre, r * 0.42, r * 0.42);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(centre + QPointF(-r * 0.15, -r * 0.15), r * 0.12, r * 0.12);

  const double text_left = centre.x() + r + 8;
  QFont title;
  title.setPixelSize(static_cast<int>(height * 0.46));
  title.setBold(true);
  p.setFont(title);
  p.setPen(kInk);
  p.drawText(QRectF(text_left, 0, width - text_left, height * 0.62),
             Qt::AlignLeft | Qt::AlignBottom, QString::fromStdString(name));
  QFont small;
  small.setPixelSize(std::max(8, static_cast<int>(height * 0.22)));
  p.setFont(small);
  p.setPen(kTeal);
  p.drawText(QRectF(text_left, height * 0.64, width - text_left, height * 0.36),
             Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(subtitle));
  p.end();
  // The logo is flattened against the backing before it is written as BMP.
  return Flatten(image, backing).save(QString::fromStdString(path), "BMP");
}

// Arrow glyphs answer false here even though PaintGlyph draws them. A listed glyph answers true
// only when its SVG file parses.
bool ThemeGlyphAvailable(Glyph glyph) {
  const char* file = ThemeFile(glyph);
  return file != nullptr && QSvgRenderer(QString(kThemeFolder) + file).isValid();
}

}  // namespace platform::ui::art
