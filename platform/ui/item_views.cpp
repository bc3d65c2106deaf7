/*
 * Painting helpers shared by the item-view controls. The background helper fills an image the
 * viewport's size with the base colour, lets the window draw over it through WM_ERASEBKGND with a
 * DC aimed at that image, then copies it to the viewport. The image helper draws one entry of an
 * image list and ignores out-of-range indexes.
 */
#include "platform/ui/detail/item_views.h"

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/gdi.h"

namespace platform::ui::detail {

void EraseItemViewBackground(CWnd* wnd, QWidget* viewport, const QColor& base) {
  QImage background(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  background.fill(base);
  if (wnd != nullptr) {
    CDC dc;
    dc.impl().image = &background;
    Deliver(wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  }
  QPainter painter(viewport);
  painter.drawImage(0, 0, background);
}

void DrawListImage(QPainter& painter, const CImageList& list, int index, QPoint at) {
  const auto& images = list.impl().images;
  if (index < 0 || static_cast<std::size_t>(index) >= images.size()) return;
  painter.drawImage(at, images[static_cast<std::size_t>(index)]);
}

}  // namespace platform::ui::detail
