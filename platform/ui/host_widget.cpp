// The widget behind custom-painted windows, input routing, and the window device contexts.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <map>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

namespace platform::ui::detail {
namespace {

// BindWidget stores the window pointer as an integer under this dynamic property. WindowOfWidget
// reads it while walking up the parent chain, so a zero or missing value means "not a window" and
// the search goes on upward.
const char kWindowProperty[] = "platform_ui_cwnd";

// Window thread only.
std::vector<QPointer<QWidget>> g_z_order;  // top-levels, most recently raised first
// Handle of the window the last mouse move was routed to. UpdateUnderMouse compares against it to
// decide when to send WM_MOUSELEAVE, and TrackMouseEvent checks it before posting a hover.
HWND g_under_mouse = nullptr;
// An entry's TME_LEAVE bit is cleared as soon as the leave is delivered, so each request yields at
// most one WM_MOUSELEAVE. ForgetWindowInput erases the entry.
std::map<HWND, DWORD> g_tracking;  // TME_ flags asked for by TrackMouseEvent
// True while ForwardInputToNative sends a rebuilt Qt event, so the filter passes that event to the
// Qt widget instead of turning it into a message again.
bool g_forwarding = false;
// RouteKey sets this for the length of one delivery, so a default handler forwarding WM_KEYDOWN or
// WM_KEYUP can replay the exact Qt event. The previous value is restored afterwards, so nested
// deliveries keep their own event.
const QKeyEvent* g_current_key = nullptr;
// Stays invalid (a default-constructed QSize) until SetScreenSizeOverride gives a valid size.
// While it is invalid, ScreenSize asks the primary screen.
QSize g_screen_override;
// Global position of the last routed mouse event. GetCursorPos, the point of routed key messages
// and the hover position all come from here, not from the system, so before any mouse event it is
// (0, 0).
QPoint g_last_cursor;

class InputFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override;
};

InputFilter* Filter() {
  static InputFilter* filter = new InputFilter;  // lives with the window thread
  return filter;
}

// Button messages come in groups of three (down, up, double-click) for left, right and middle, so
// the button picks a base offset and the event type picks the message. Example: a right release
// gives WM_LBUTTONUP + 3, which is WM_RBUTTONUP. Moves give WM_MOUSEMOVE whatever the button.
// Other buttons give 0, which the filter swallows without routing.
UINT MouseMessage(QEvent::Type type, Qt::MouseButton button) {
  const int base = button == Qt::LeftButton ? 0 : button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 6 : -1;
  switch (type) {
    case QEvent::MouseMove: return WM_MOUSEMOVE;
    case QEvent::MouseButtonPress: return base < 0 ? 0 : WM_LBUTTONDOWN + base;
    case QEvent::MouseButtonRelease: return base < 0 ? 0 : WM_LBUTTONUP + base;
    case QEvent::MouseButtonDblClick: return base < 0 ? 0 : WM_LBUTTONDBLCLK + base;
    default: return 0;
  }
}

// Only the three buttons, Shift and Control have MK_ flags; other modifiers are dropped.
WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  WPARAM keys = 0;
  if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (mods & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

// A native control is one whose widget is a plain Qt widget painting itself, rather than a
// HostWidget whose surface the window's code draws into.
bool IsNativeControl(const CWnd& wnd) { return HostOf(wnd) == nullptr; }

// Static text and group boxes let the mouse through to the window below, unless they notify.
bool TransparentToMouse(const CWnd& wnd) {
  // SS_NOTIFY makes a static take the mouse. For buttons, only the group-box type, selected from
  // the style by BS_TYPEMASK, is transparent.
  if (wnd.Kind() == WndKind::Static) return (wnd.GetStyle() & SS_NOTIFY) == 0;
  if (wnd.Kind() == WndKind::Button) return (wnd.GetStyle() & BS_TYPEMASK) == BS_GROUPBOX;
  return false;
}

// Updates g_under_mouse and, only when it changes, sends WM_MOUSELEAVE to the window left behind
// if that window asked for TME_LEAVE. The bit is cleared before delivery, so a handler that calls
// TrackMouseEvent again re-arms it. If the old handle no longer resolves to a window, nothing is
// sent.
void UpdateUnderMouse(CWnd* target) {
  const HWND now = target != nullptr ? target->m_hWnd : nullptr;
  if (now != g_under_mouse) {
    const HWND left = g_under_mouse;
    g_under_mouse = now;
    auto it = g_tracking.find(left);
    if (it != g_tracking.end() && (it->second & TME_LEAVE)) {
      it->second &= ~TME_LEAVE;
      if (CWnd* w = LookupWindow(left)) Deliver(w, WM_MOUSELEAVE, 0, 0);
    }
  }
}

}  // namespace

QColor ToQColor(COLORREF color) { return QColor(GetRValue(color), GetGValue(color), GetBValue(color)); }

COLORREF FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

// A fixed 1024 by 768 is used only when Qt reports no primary screen.
QSize ScreenSize() {
  if (g_screen_override.isValid()) return g_screen_override;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().size() : QSize(1024, 768);
}

void SetScreenSizeOverride(QSize size) { g_screen_override = size; }

// Returns the first widget, from this one up through its parents, that is bound to a window. Inner
// Qt parts such as a viewport or a header therefore resolve to the control that owns them. A null
// widget yields null.
CWnd* WindowOfWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property(kWindowProperty);
    if (v.isValid() && v.value<quintptr>() != 0) return reinterpret_cast<CWnd*>(v.value<quintptr>());
  }
  return nullptr;
}

void BindWidget(QWidget* widget, CWnd* wnd) {
  widget->setProperty(kWindowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(wnd)));
  InstallInputRouting(widget);
}

// Removing the filter first keeps a second call for the same widget from installing it twice.
// Mouse tracking makes Qt report moves with no button held, which WM_MOUSEMOVE and leave detection
// depend on. Scroll areas receive mouse events on their viewport, so the viewport gets the same
// setup.
void InstallInputRouting(QWidget* widget) {
  widget->removeEventFilter(Filter());
  widget->installEventFilter(Filter());
  widget->setMouseTracking(true);
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
    area->viewport()->removeEventFilter(Filter());
    area->viewport()->installEventFilter(Filter());
    area->viewport()->setMouseTracking(true);
  }
}

HostWidget* HostOf(const CWnd& wnd) { return dynamic_cast<HostWidget*>(WndAccess::Widget(wnd)); }

// Moves topLevel to the front of g_z_order, discarding destroyed entries and its old place. It
// then raises each visible top-level whose parent's window is topLevel. Each of those is inserted
// at the front afterwards, so owned windows end up ahead. Example: raising A while its dialog B is
// showing gives [B, A, ...].
void NoteRaised(QWidget* topLevel) {
  g_z_order.erase(std::remove_if(g_z_order.begin(), g_z_order.end(),
                                 [&](const QPointer<QWidget>& w) { return w.isNull() || w == topLevel; }),
                  g_z_order.end());
  g_z_order.insert(g_z_order.begin(), QPointer<QWidget>(topLevel));
  // The windows it owns stay above it, as the window system keeps them.
  for (QWidget* owned : QApplication::topLevelWidgets()) {
    if (owned != topLevel && owned->isVisible() && owned->parentWidget() != nullptr &&
        owned->parentWidget()->window() == topLevel) {
      NoteRaised(owned);
    }
  }
}

// Drops the tracking flags and the under-mouse record for hwnd, so neither a leave nor a hover is
// later aimed at that handle.
void ForgetWindowInput(HWND hwnd) {
  g_tracking.erase(hwnd);
  if (g_under_mouse == hwnd) g_under_mouse = nullptr;
}

// Top-levels are tried in the recorded raise order, then any not yet recorded, in the order Qt
// lists them. In each visible one containing the point, the deepest child widget is mapped to its
// window. A window transparent to the mouse hands the hit to its parent; if that chain runs out,
// the next top-level is tried. Null means no window is at the point.
CWnd* WindowAtScreenPoint(QPoint global) {
  // An open popup (a control's drop-down) lies above every window.
  if (QWidget* popup = QApplication::activePopupWidget();
      popup != nullptr && popup->isVisible() && popup->geometry().contains(global)) {
    QWidget* hit = popup->childAt(popup->mapFromGlobal(global));
    // If the popup's widget is not bound to a window, the search goes on through the top-levels.
    if (CWnd* wnd = WindowOfWidget(hit != nullptr ? hit : popup)) return wnd;
  }
  std::vector<QWidget*> tops;
  for (const auto& w : g_z_order) {
    if (!w.isNull()) tops.push_back(w.data());
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (std::find(tops.begin(), tops.end(), w) == tops.end()) tops.push_back(w);
  }
  for (QWidget* top : tops) {
    if (!top->isVisible() || !top->geometry().contains(global)) continue;
    QWidget* hit = top->childAt(top->mapFromGlobal(global));
    CWnd* wnd = WindowOfWidget(hit != nullptr ? hit : top);
    while (wnd != nullptr && TransparentToMouse(*wnd)) wnd = wnd->GetParent();
    if (wnd != nullptr) return wnd;
  }
  return nullptr;
}

// A window holding the capture receives every mouse message, wherever the cursor is; otherwise the
// window under the point does. The position is sent in the target's client coordinates, each
// masked to 16 bits, so negative values from drags outside the window come back as signed shorts
// through GET_X_LPARAM. A button press also raises the target's top-level in the recorded order.
void RouteMouse(UINT msg, QPoint global, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  g_last_cursor = global;
  CWnd* target = CWnd::FromHandle(::GetCapture());
  if (target == nullptr) target = WindowAtScreenPoint(global);
  QWidget* widget = target != nullptr ? WndAccess::Widget(*target) : nullptr;
  const WPARAM keys = KeyState(buttons, mods);
  if (widget == nullptr) {
    // A move over no window still clears the under-mouse record, so the window left behind gets
    // its WM_MOUSELEAVE.
    if (msg == WM_MOUSEMOVE) UpdateUnderMouse(nullptr);
    return;
  }
  if (!widget->isEnabled()) return;  // a disabled window (or one under a modal dialog) gets no input
  const QPoint local = widget->mapFromGlobal(global);
  if (msg == WM_MOUSEMOVE) UpdateUnderMouse(target);
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
    NoteRaised(widget->window());
  }
  Deliver(target, msg, keys, MAKELPARAM(local.x() & 0xFFFF, local.y() & 0xFFFF));
}

// The wheel goes to the focus window, and to the window under the cursor only when nothing has
// focus. The delta travels as a signed 16-bit value in the high word (for example -120 becomes
// 0xFF88). lParam carries screen coordinates, not client ones.
void RouteWheel(QPoint global, int delta, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  CWnd* target = CWnd::GetFocus();
  if (target == nullptr) target = WindowAtScreenPoint(global);
  if (target == nullptr) return;
  const WPARAM keys = KeyState(buttons, mods) | (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16);
  Deliver(target, WM_MOUSEWHEEL, keys, MAKELPARAM(global.x() & 0xFFFF, global.y() & 0xFFFF));
}

// Digits and letters share codes with virtual keys (Qt's letters use the upper-case ASCII values),
// and the F keys run consecutively, so F5 gives VK_F1 + 4. Plus, minus and asterisk are told apart
// from their keypad forms by Qt::KeypadModifier. Anything else keeps only its low byte, so a
// non-keypad Qt::Key_Asterisk (0x2A) gives 0x2A.
UINT VirtualKeyOf(const QKeyEvent& event) {
  const int key = event.key();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Asterisk:
      if (event.modifiers() & Qt::KeypadModifier) return VK_MULTIPLY;
      break;
    case Qt::Key_Plus: return (event.modifiers() & Qt::KeypadModifier) ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return (event.modifiers() & Qt::KeypadModifier) ? VK_SUBTRACT : VK_OEM_MINUS;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
    return static_cast<UINT>(key);
  }
  return static_cast<UINT>(key & 0xFF);
}

// The keystroke lParam has a repeat count of 1 and, for releases, bits 30 and 31 set.
// PreTranslateMessage is offered the message on the target, then on each parent while the window
// asking is a child, stopping after the first non-child. A true result, or the target being
// destroyed, ends routing. Key-downs then go to the dialog's key handling before delivery. The
// result is always true, so Qt never sees the original event.
bool RouteKey(CWnd* target, const QKeyEvent& event) {
  const bool down = event.type() == QEvent::KeyPress;
  const UINT vk = VirtualKeyOf(event);
  const LPARAM lParam = MAKELPARAM(1, 0) | (down ? 0 : static_cast<LPARAM>(0xC0000000u));
  MSG msg{target->m_hWnd, down ? WM_KEYDOWN : WM_KEYUP, vk, lParam, 0, POINT{g_last_cursor.x(), g_last_cursor.y()}};
  const HWND hwnd = target->m_hWnd;
  for (CWnd* w = target; w != nullptr;) {
    if (w->PreTranslateMessage(&msg)) return true;
    if (!IsWindow(hwnd)) return true;
    if ((w->GetStyle() & WS_CHILD) == 0) break;
    w = w->GetParent();
  }
  if (down) {
    if (auto* dialog = dynamic_cast<CDialog*>(target->GetTopLevelParent())) {
      if (dialog->HandleDialogKey(target, vk)) return true;
    }
  }
  const QKeyEvent* previous = g_current_key;
  g_current_key = &event;
  Deliver(target, msg.message, vk, lParam);
  // WM_CHAR follows only for host-drawn windows, because native controls get their text from the
  // forwarded Qt event. It also needs printable text: a first code unit below 0x20, such as
  // Backspace or Return produce, gives no character.
  if (down && IsWindow(hwnd) && !event.text().isEmpty() && !IsNativeControl(*target) &&
      event.text().at(0).unicode() >= 0x20) {
    Deliver(target, WM_CHAR, event.text().at(0).unicode(), lParam);
  }
  g_current_key = previous;
  return true;
}

bool ForwardingInput() { return g_forwarding; }

// Rebuilds a Qt event from a window message and sends it to target with g_forwarding set, so a
// default handler can pass input on to the Qt widget it wraps. Keys replay the Qt event RouteKey
// is delivering; with no such event, nothing is sent. Wheel coordinates are screen ones, and the
// delta is the sign-extended high word. Mouse and wheel events carry no modifiers.
void ForwardInputToNative(CWnd& wnd, QWidget* target, UINT msg, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = WndAccess::Widget(wnd);
  if (widget == nullptr || target == nullptr) return;
  const bool was = g_forwarding;
  g_forwarding = true;
  if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && g_current_key != nullptr) {
    QKeyEvent copy(g_current_key->type(), g_current_key->key(), g_current_key->modifiers(),
                   g_current_key->text(), g_current_key->isAutoRepeat());
    QApplication::sendEvent(target, &copy);
  } else if (msg == WM_MOUSEWHEEL) {
    const QPoint global(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    const QPoint local = target->mapFromGlobal(global);
    QWheelEvent wheel(local, global, QPoint(), QPoint(0, static_cast<short>(HIWORD(wParam))),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  } else if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
    // Through the screen: the target may be a popup of the control, a window of its own.
    const QPoint local =
        target->mapFromGlobal(widget->mapToGlobal(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))));
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    // The offset from WM_LBUTTONDOWN selects button and type: offset / 3 picks left, right or
    // middle, and offset % 3 gives press, release or double-click. Example: WM_RBUTTONUP has
    // offset 4, so it is a right-button release.
    const UINT offset = msg - WM_LBUTTONDOWN;
    if (msg != WM_MOUSEMOVE) {
      button = offset < 3 ? Qt::LeftButton : offset < 6 ? Qt::RightButton : Qt::MiddleButton;
      type = offset % 3 == 0 ? QEvent::MouseButtonPress
                             : offset % 3 == 1 ? QEvent::MouseButtonRelease : QEvent::MouseButtonDblClick;
    }
    Qt::MouseButtons buttons;
    if (wParam & MK_LBUTTON) buttons |= Qt::LeftButton;
    if (wParam & MK_RBUTTON) buttons |= Qt::RightButton;
    if (wParam & MK_MBUTTON) buttons |= Qt::MiddleButton;
    // Qt counts a pressed button in buttons() and leaves a released one out, whatever the wParam
    // flags say.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
    if (type == QEvent::MouseButtonRelease) buttons &= ~Qt::MouseButtons(button);
    QMouseEvent mouse(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &mouse);
  }
  g_forwarding = was;
}

// While forwarding, every event passes untouched. Mouse and wheel events are always consumed, even
// when they map to no message. Key events are consumed only when the widget belongs to a window.
// Focus and resize produce messages only for the window's own widget, not its inner parts, and
// then pass on to Qt.
bool InputFilter::eventFilter(QObject* object, QEvent* event) {
  if (g_forwarding) return false;
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const UINT msg = MouseMessage(mouse->type(), mouse->button());
      if (msg != 0) RouteMouse(msg, mouse->globalPosition().toPoint(), mouse->buttons(), mouse->modifiers());
      return true;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      RouteWheel(wheel->globalPosition().toPoint(), wheel->angleDelta().y(), wheel->buttons(), wheel->modifiers());
      return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      CWnd* target = WindowOfWidget(widget);
      if (target == nullptr) return false;
      return RouteKey(target, *static_cast<QKeyEvent*>(event));
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      CWnd* target = WindowOfWidget(widget);
      if (target != nullptr && WndAccess::Widget(*target) == widget) {
        Deliver(target, event->type() == QEvent::FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
      }
      return false;
    }
    case QEvent::Resize: {
      CWnd* target = WindowOfWidget(widget);
      // Only native controls get WM_SIZE here; a HostWidget sends its own from resizeEvent after
      // sizing its surface.
      if (target != nullptr && WndAccess::Widget(*target) == widget && IsNativeControl(*target)) {
        Deliver(target, WM_SIZE, SIZE_RESTORED, MAKELPARAM(widget->width(), widget->height()));
      }
      return false;
    }
    default:
      return false;
  }
}

// ---- host widget ---------------------------------------------------------------------------------

HostWidget::HostWidget(QWidget* parent) : QWidget(parent) {
  // The surface starts as one transparent pixel, so a paint before the first resize draws nothing
  // visible.
  setFocusPolicy(Qt::ClickFocus);
  surface_ = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
  surface_.fill(Qt::transparent);
}

// The invalid region is clipped to the widget and accumulates until a CPaintDC validates it. The
// erase request stays pending until CPaintDC sends WM_ERASEBKGND for it.
void HostWidget::InvalidateArea(const QRegion& area, bool erase) {
  invalid_ += area.intersected(rect());
  if (erase) erase_pending_ = true;
  ShowArea(area);
}

// Qt repaints the area's bounding rectangle, which brings paintEvent and, through it,
// PaintPending.
void HostWidget::ShowArea(const QRegion& area) {
  update(area.boundingRect());
  // Widgets that show part of this window's own content (not child windows) repaint there too:
  // an opaque one covering the window keeps Qt from painting the window beneath it at all.
  CWnd* own = WindowOfWidget(this);
  for (QObject* object : children()) {
    auto* part = qobject_cast<QWidget*>(object);
    if (part == nullptr || part->isWindow() || !part->isVisible() ||
        WindowOfWidget(part) != own) {
      continue;
    }
    part->update(area.translated(-part->pos()).intersected(part->rect()));
  }
}

// Sends WM_PAINT synchronously, so the window's handler draws into the surface. painting_ stops a
// repaint requested from inside the handler from sending WM_PAINT again. If this widget is no
// longer the window's own widget, the pending region is dropped unpainted. The final update()
// shows the newly drawn surface; the next paintEvent finds nothing invalid and only copies the
// surface.
void HostWidget::PaintPending() {
  if (painting_ || invalid_.isEmpty()) return;
  CWnd* wnd = WindowOfWidget(this);
  if (wnd == nullptr || WndAccess::Widget(*wnd) != this) {
    invalid_ = QRegion();
    return;
  }
  painting_ = true;
  Deliver(wnd, WM_PAINT, 0, 0);
  painting_ = false;
  invalid_ = QRegion();  // a handler that drew nothing still validates, as BeginPaint would
  update();
}

// Qt clips the painter to the update region, so copying the whole surface only touches what Qt
// asked for.
void HostWidget::paintEvent(QPaintEvent*) {
  PaintPending();
  QPainter painter(this);
  painter.drawImage(0, 0, surface_);
}

// The surface is replaced by one of the new size, with the old pixels kept at the top-left; Source
// mode copies them exactly, transparency included. Both sides are at least 1, because a zero-sized
// QImage is null. The whole window is then invalidated with erase, and WM_SIZE reports the new
// size and whether the window is minimized.
void HostWidget::resizeEvent(QResizeEvent*) {
  QImage grown(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
  grown.fill(Qt::transparent);
  {
    QPainter p(&grown);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, surface_);
  }
  surface_ = grown;
  InvalidateArea(QRegion(rect()), true);
  if (CWnd* wnd = WindowOfWidget(this); wnd != nullptr && WndAccess::Widget(*wnd) == this) {
    Deliver(wnd, WM_SIZE, isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(width(), height()));
  }
}

void HostWidget::moveEvent(QMoveEvent*) {
  if (CWnd* wnd = WindowOfWidget(this); wnd != nullptr && WndAccess::Widget(*wnd) == this) {
    // Qt's x() and y() are relative to the parent for a child and give the frame position for a
    // top-level. Each is masked to 16 bits like the other packed coordinates.
    Deliver(wnd, WM_MOVE, 0, MAKELPARAM(x() & 0xFFFF, y() & 0xFFFF));
  }
}

// Qt's close is refused; the window gets SC_CLOSE instead, and its own handling decides what
// happens.
void HostWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (CWnd* wnd = WindowOfWidget(this); wnd != nullptr && WndAccess::Widget(*wnd) == this) {
    wnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  }
}

void HostWidget::showEvent(QShowEvent*) {
  // A shown top-level counts as raised, so it comes first in hit testing.
  if (isWindow()) NoteRaised(this);
}

}  // namespace platform::ui::detail

// ---- window device contexts -----------------------------------------------------------------------

namespace {

// Points the DC at the window's surface when the window is a HostWidget. Otherwise, and for a null
// window, it points at a 1x1 scratch image the DC owns, so drawing changes nothing on screen. The
// window's font, when it has one, becomes the DC's font.
void AimAtWindow(CDC::Impl& impl, CWnd* wnd) {
  platform::ui::detail::HostWidget* host = wnd != nullptr ? platform::ui::detail::HostOf(*wnd) : nullptr;
  if (host != nullptr) {
    impl.host = host;
    impl.image = &host->Surface();
  } else {
    impl.scratch = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    impl.image = &impl.scratch;
  }
  if (wnd != nullptr && wnd->GetFont() != nullptr) impl.font = wnd->GetFont();
}

}  // namespace

// rcPaint is the invalid region's bounding box with exclusive edges: a 100 by 50 box at the origin
// has right() 99 and bottom() 49, giving {0, 0, 100, 50}. Drawing is clipped to the region itself.
// A pending erase is consumed by sending WM_ERASEBKGND once; fErase is TRUE when the handler
// returned 0. Non-host windows get an empty rcPaint and no erase.
CPaintDC::CPaintDC(CWnd* wnd) : wnd_(wnd) {
  AimAtWindow(*impl_, wnd);
  m_ps.rcPaint = RECT{0, 0, 0, 0};
  m_ps.fErase = FALSE;
  platform::ui::detail::HostWidget* host = impl_->host;
  if (host == nullptr) return;
  const QRect box = host->InvalidArea().boundingRect();
  m_ps.rcPaint = RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
  impl_->clip = host->InvalidArea();
  if (host->ErasePending()) {
    host->ClearErasePending();
    m_ps.fErase = wnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(GetSafeHdc()), 0) == 0 ? TRUE : FALSE;
  }
}

// The host is validated and repainted when the painting scope ends, so the drawing appears on
// screen.
CPaintDC::~CPaintDC() {
  if (impl_->host != nullptr) {
    impl_->host->Validate();
    impl_->host->update();
  }
  (void)wnd_;
}

CClientDC::CClientDC(CWnd* wnd) { AimAtWindow(*impl_, wnd); }
CClientDC::~CClientDC() = default;

// Reports the last routed mouse position, not one queried from the system.
BOOL GetCursorPos(POINT* point) {
  const QPoint p = platform::ui::detail::g_last_cursor;
  *point = POINT{p.x(), p.y()};
  return TRUE;
}

// Fails only for a null request or a handle that is not a window. Cancel clears just the hover and
// leave bits it names. A leave request is kept until the mouse leaves. Hover is not stored: it is
// posted at once, in the window's client coordinates, when the mouse is already over that window,
// and dropped otherwise.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (track == nullptr || !IsWindow(track->hwndTrack)) return FALSE;
  DWORD& flags = platform::ui::detail::g_tracking[track->hwndTrack];
  if (track->dwFlags & TME_CANCEL) {
    flags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
    return TRUE;
  }
  flags |= track->dwFlags & TME_LEAVE;
  // Hover is reported once per request, without waiting for the mouse to rest.
  if ((track->dwFlags & TME_HOVER) && platform::ui::detail::g_under_mouse == track->hwndTrack) {
    CWnd* wnd = CWnd::FromHandle(track->hwndTrack);
    const QPoint local = platform::ui::detail::WndAccess::Widget(*wnd)->mapFromGlobal(platform::ui::detail::g_last_cursor);
    ::PostMessage(track->hwndTrack, WM_MOUSEHOVER, 0, MAKELPARAM(local.x() & 0xFFFF, local.y() & 0xFFFF));
  }
  return TRUE;
}
