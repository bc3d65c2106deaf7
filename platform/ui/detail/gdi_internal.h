#pragma once
// The Qt side of the drawing objects, shared by the files of platform/ui.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QRegion>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/gdi.h"

namespace platform::ui::detail {
class HostWidget;
QFont ToQFont(const CFont* font);
void MakePrinterContext(CDC& dc, std::unique_ptr<QPrinter> printer);
}  // namespace platform::ui::detail

struct CBitmap::Impl {
  QImage image;
};

struct CRgn::Impl {
  bool created = false;
  QRegion region;
};

struct CImageList::Impl {
  bool created = false;
  QSize size;
  std::vector<QImage> images;
};

struct CDC::Impl {
  Impl();
  ~Impl();
  // The image this context draws into: the selected bitmap, else the window's image.
  QImage* Target();
  // Runs one drawing step with a painter on the target, clipped, and shows the result.
  void Paint(const std::function<void(QPainter&)>& draw);
  void Touched();

  struct State {
    CPen* pen;
    CBrush* brush;
    CFont* font;
    COLORREF text;
    COLORREF bk;
    int bk_mode;
    int rop2;
    QPoint position;
  };

  platform::ui::detail::HostWidget* host = nullptr;  // window contexts: shown after drawing
  QPainter* lent = nullptr;  // a view's own painting lent to an owner-drawn item
  QImage* image = nullptr;
  QImage scratch;  // for windows without an image of their own
  bool memory = false;
  CBitmap* bitmap = nullptr;
  QRegion clip;
  std::unique_ptr<QPrinter> printer;
  std::unique_ptr<QPainter> printer_painter;
  int pages = 0;

  CPen* pen;
  CBrush* brush;
  CFont* font = nullptr;
  COLORREF text_color = 0;
  COLORREF bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretch_mode = COLORONCOLOR;
  QPoint position;
  std::vector<State> saved;
};
