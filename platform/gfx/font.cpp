#include "platform/gfx/font.h"

#include <cstring>

#include <QGuiApplication>
#include <QPainter>

#include "platform/gfx/device.h"

namespace platform::gfx {

std::unique_ptr<Font> Font::Create(Device* device, const FontDesc& desc) {
  if (device == nullptr || QGuiApplication::instance() == nullptr) return nullptr;
  QFont font(QString::fromStdString(desc.face));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(desc.height > 0 ? desc.height : 12);
  font.setWeight(static_cast<QFont::Weight>(desc.weight));
  return std::unique_ptr<Font>(new Font(device, std::move(font)));
}

int Font::DrawText(const char* text, const Rect& rect, Color colour) const {
  QPainter* painter = device_->ScenePainter();
  if (painter == nullptr || text == nullptr || *text == '\0' || rect.IsEmpty()) return 0;
  const QRect area(rect.left, rect.top, rect.Width(), rect.Height());
  painter->setFont(font_);
  painter->setPen(QColor::fromRgba(colour));
  QRect drawn;
  painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    QString::fromUtf8(text, static_cast<qsizetype>(std::strlen(text))), &drawn);
  return drawn.intersected(area).height();
}

}  // namespace platform::gfx
