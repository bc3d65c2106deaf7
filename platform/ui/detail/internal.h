#pragma once
// Shared inside platform/ui only: the window table, message delivery, the host widget and input
// routing. Callers of the layer never include this.

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/wnd.h"

class QKeyEvent;

namespace platform::ui::detail {

// Handle table. Handles are never reused, so a stale handle never names a newer window.
HWND RegisterWindow(CWnd* wnd);
void RebindWindow(HWND hwnd, CWnd* wnd);
void UnregisterWindow(HWND hwnd);
CWnd* LookupWindow(HWND hwnd);  // window thread
bool WindowExists(HWND hwnd);   // any thread
std::vector<HWND> LiveWindows();

// The queue of posted messages and tasks of the window thread.
// True when this call started it.
bool StartMessagePump();
void StopMessagePump();
int PendingPosted();

// Every message handed to a window goes through Deliver (the spy watches here).
using DeliveryObserver = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
void SetDeliveryObserver(DeliveryObserver observer);
LRESULT Deliver(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Aborts with a clear message when a widget is touched off the window thread.
void RequireGuiThread(const char* what);

struct WndAccess {
  // Every widget touch goes through here: workers never touch widgets.
  static QWidget* Widget(const CWnd& w) {
    RequireGuiThread("a window's widget");
    return w.widget_;
  }
  static void SetWidget(CWnd& w, QWidget* widget) { w.widget_ = widget; }
  static void SetIdentity(CWnd& w, UINT id, DWORD style, DWORD exStyle) {
    w.id_ = id;
    w.style_ = style;
    w.ex_style_ = exStyle;
  }
  static void SetStyleBits(CWnd& w, DWORD style) { w.style_ = style; }
  static QWidget* MakeWidget(CWnd& w, QWidget* parent) { return w.CreateWidget(parent); }
  static BOOL CreateIn(CWnd& w, QWidget* owner, DWORD style, const RECT& rect, UINT id) {
    return w.CreateWithOwner(0, nullptr, style, rect, owner, id);
  }
  static LRESULT Dispatch(CWnd& w, UINT m, WPARAM wp, LPARAM lp) { return w.Dispatch(m, wp, lp); }
  static LRESULT WindowProc(CWnd& w, UINT m, WPARAM wp, LPARAM lp) { return w.WindowProc(m, wp, lp); }
  static LRESULT DefProc(CWnd& w, UINT m, WPARAM wp, LPARAM lp) { return w.DefWindowProc(m, wp, lp); }
  static BOOL ChildNotify(CWnd& w, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
    return w.OnChildNotify(m, wp, lp, r);
  }
  static std::vector<std::unique_ptr<CWnd>>& DefaultChildren(CWnd& w) { return w.default_children_; }
  static void DetachAfterDestroy(CWnd& w) { w.DetachAfterDestroy(); }
};

// The CWnd shown by a widget or by its nearest ancestor that shows one.
CWnd* WindowOfWidget(const QWidget* widget);
void BindWidget(QWidget* widget, CWnd* wnd);
// Sends this widget's input through the layer's routing (installed on native controls and
// their inner parts such as a viewport or header).
void InstallInputRouting(QWidget* widget);

// The widget of custom-painted windows: a retained image that WM_PAINT and GetDC draw into.
class HostWidget : public QWidget {
 public:
  explicit HostWidget(QWidget* parent);
  QImage& Surface() { return surface_; }
  void InvalidateArea(const QRegion& area, bool erase);
  // Puts what the retained image holds in the area on the screen, painting nothing anew.
  void ShowArea(const QRegion& area);
  // Runs the pending WM_PAINT now (UpdateWindow, and before a grab).
  void PaintPending();
  bool ErasePending() const { return erase_pending_; }
  void ClearErasePending() { erase_pending_ = false; }
  const QRegion& InvalidArea() const { return invalid_; }
  void Validate() { invalid_ = QRegion(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QImage surface_;
  QRegion invalid_;
  bool erase_pending_ = true;
  bool painting_ = false;
};

HostWidget* HostOf(const CWnd& wnd);

// Input routing as the window system does it: a button press does not grab the mouse; moves and
// releases go to the window under the cursor unless a window holds the capture.
void RouteMouse(UINT msg, QPoint global, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
void RouteWheel(QPoint global, int delta, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
// Keyboard: PreTranslateMessage up the parent chain, dialog keys, then WM_KEYDOWN/WM_CHAR.
bool RouteKey(CWnd* target, const QKeyEvent& event);
CWnd* WindowAtScreenPoint(QPoint global);
void NoteRaised(QWidget* topLevel);
void ForgetWindowInput(HWND hwnd);
UINT VirtualKeyOf(const QKeyEvent& event);

// Default processing of native controls: hands the message's input event to the Qt widget.
void ForwardInputToNative(CWnd& wnd, QWidget* target, UINT msg, WPARAM wParam, LPARAM lParam);
bool ForwardingInput();

// Colours.
QColor ToQColor(COLORREF color);
COLORREF FromQColor(const QColor& color);

// The current screen size (tests may set their own).
QSize ScreenSize();

// Test hook state consulted by the modal parts of the layer.
bool ScriptedMode();

// A nested loop of the layer (a modal dialog's, a message box's, a menu's) for its life: when the
// program is told to end, `end` ends it (innermost loops first). Window thread.
class EndableLoop {
 public:
  explicit EndableLoop(std::function<void()> end);
  ~EndableLoop();
  EndableLoop(const EndableLoop&) = delete;
  EndableLoop& operator=(const EndableLoop&) = delete;
  void End();

 private:
  std::function<void()> end_;
};

// The record that the program was told to end is dropped (a test's end: the next test runs a
// program anew in the same process).
void ForgetToldToEnd();

// What a message box of that type answers when it is dismissed without a choice: OK for a box
// with only OK, No for Yes/No, else Cancel.
int DismissedBoxAnswer(UINT type);

}  // namespace platform::ui::detail
