// Drag feedback: the floating drag image and the cursor.

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/wnd.h"

namespace {

// Shows the dragged image above every window; the mouse goes through it to what lies below.
class DragImageWidget : public QWidget {
 public:
  // Flags and attributes keep it floating and unfocusable, and let mouse input pass through to the
  // window underneath.
  explicit DragImageWidget(QImage image) : image_(std::move(image)) {
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(image_.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

// The one drag in progress; window thread only.
struct DragState {
  // A QPointer, so a widget deleted elsewhere reads as null and Place skips it.
  QPointer<DragImageWidget> widget;
  QPoint hot_spot;
  QPoint origin;  // the lock window's top-left corner on the screen
  QPoint position;
  // The image is visible only while both entered (from DragEnter until DragLeave) and shown (set
  // by DragShowNolock) hold.
  bool entered = false;
  bool shown = false;
};

// Empty when no drag is under way; every drag call except BeginDrag then returns FALSE.
std::optional<DragState>& Drag() {
  static std::optional<DragState> drag;
  return drag;
}

void Place() {
  DragState& d = *Drag();
  if (d.widget.isNull()) return;
  // The point is relative to the lock window; for example, origin (100,50), position (10,20) and
  // hot spot (4,4) put the image's corner at (106,66).
  d.widget->move(d.origin + d.position - d.hot_spot);
  d.widget->setVisible(d.entered && d.shown);
}

QPoint OriginOf(CWnd* lock) {
  // No lock window, or one without a handle, gives origin (0,0), so points are taken as screen
  // coordinates.
  if (lock == nullptr || lock->m_hWnd == nullptr) return QPoint();
  CRect r;
  lock->GetWindowRect(&r);
  return QPoint(r.left, r.top);
}

struct StandardCursor {
  std::uintptr_t id;
  Qt::CursorShape shape;
};
// LoadCursor matches a requested id against this list, and SetCursor takes the Qt shape from the
// matched entry.
constexpr StandardCursor kCursors[] = {
    {32512, Qt::ArrowCursor},   {32513, Qt::IBeamCursor}, {32514, Qt::WaitCursor},
    {32515, Qt::CrossCursor},   {32646, Qt::SizeAllCursor}, {32648, Qt::ForbiddenCursor},
    {32649, Qt::PointingHandCursor},
};

// A cursor handle is the address of its table entry, so SetCursor reads the shape straight back
// through it.
HCURSOR HandleOf(const StandardCursor& c) {
  return reinterpret_cast<HCURSOR>(const_cast<StandardCursor*>(&c));
}

HCURSOR g_cursor = HandleOf(kCursors[0]);  // window thread
bool g_overriding = false;                 // this layer holds an override cursor

}  // namespace

// An out-of-range index fails without touching a drag in progress; otherwise any earlier drag ends
// first, so only one drag image exists.
BOOL CImageList::BeginDrag(int image, CPoint hotSpot) {
  platform::ui::detail::RequireGuiThread("CImageList::BeginDrag");
  if (image < 0 || image >= GetImageCount()) return FALSE;
  EndDrag();
  DragState d;
  d.widget = new DragImageWidget(impl_->images[static_cast<std::size_t>(image)]);
  d.hot_spot = QPoint(hotSpot.x, hotSpot.y);
  // Starts shown but not entered, so the image stays hidden until DragEnter.
  d.shown = true;
  Drag() = d;
  return TRUE;
}

BOOL CImageList::DragEnter(CWnd* lock, CPoint point) {
  if (!Drag()) return FALSE;
  Drag()->origin = OriginOf(lock);
  Drag()->position = QPoint(point.x, point.y);
  Drag()->entered = true;
  Place();
  return TRUE;
}

BOOL CImageList::DragMove(CPoint point) {
  if (!Drag()) return FALSE;
  Drag()->position = QPoint(point.x, point.y);
  Place();
  return TRUE;
}

BOOL CImageList::DragLeave(CWnd*) {
  if (!Drag()) return FALSE;
  Drag()->entered = false;
  Place();
  return TRUE;
}

BOOL CImageList::DragShowNolock(BOOL show) {
  if (!Drag()) return FALSE;
  Drag()->shown = show != FALSE;
  Place();
  return TRUE;
}

void CImageList::EndDrag() {
  if (!Drag()) return;
  // The widget was made without a parent, so it is deleted here; if it is already gone the pointer
  // is null and the delete does nothing.
  delete Drag()->widget.data();
  Drag().reset();
}

HCURSOR LoadCursor(HINSTANCE instance, const char* name) {
  // Only cursors with no instance are known, and name carries the numeric id in its pointer value.
  if (instance != nullptr) return nullptr;
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  for (const StandardCursor& c : kCursors) {
    if (c.id == id) return HandleOf(c);
  }
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  platform::ui::detail::RequireGuiThread("SetCursor");
  const HCURSOR before = g_cursor;
  g_cursor = cursor;
  const auto* standard = reinterpret_cast<const StandardCursor*>(cursor);
  const Qt::CursorShape shape = standard != nullptr ? standard->shape : Qt::BlankCursor;
  // The arrow drops this layer's override so the widgets' own cursors show again. Any other shape
  // (a null handle gives BlankCursor) sets or replaces one single override, so overrides never
  // stack up.
  if (shape == Qt::ArrowCursor) {
    if (g_overriding) QGuiApplication::restoreOverrideCursor();
    g_overriding = false;
  } else if (g_overriding) {
    QGuiApplication::changeOverrideCursor(QCursor(shape));
  } else {
    QGuiApplication::setOverrideCursor(QCursor(shape));
    g_overriding = true;
  }
  return before;
}

HCURSOR GetCursor() { return g_cursor; }

namespace platform::ui::test {

// The position and size of the drag widget, for tests; nothing when no drag runs or its widget is
// gone.
std::optional<ShownDragImage> DragImage() {
  if (!Drag() || Drag()->widget.isNull()) return std::nullopt;
  const QWidget& w = *Drag()->widget;
  return ShownDragImage{w.isVisible(), w.x(), w.y(), w.width(), w.height()};
}

}  // namespace platform::ui::test
