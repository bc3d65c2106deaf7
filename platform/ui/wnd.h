#pragma once
// CWnd: a window reached by its HWND, with messages dispatched through WindowProc, then the
// window's handler table, then the virtual handlers, then the default processing of its kind.
// All members that touch a window run on the window thread; PostMessage, SendMessage,
// InvalidateRect, SetTimer and KillTimer may be called from any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/messages.h"
#include "platform/ui/win_types.h"

class QWidget;
class CDC;
class CFont;
class CMenu;
class CWnd;
class CDataExchange;

namespace platform::ui {
// What kind of window a class creates; a control adopted from a dialog template must match.
enum class WndKind { Generic, Dialog, Static, Button, Edit, ComboBox, Tree, List, Tab, Progress };
namespace detail {
struct WndAccess;
}
}  // namespace platform::ui

// Standard positions for SetWindowPos.
extern const CWnd wndTop;
extern const CWnd wndTopMost;
extern const CWnd wndNoTopMost;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

class CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  // The object behind a live handle (window thread only); null for a stale handle.
  static CWnd* FromHandle(HWND hwnd);
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Creation and destruction.
  virtual BOOL Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                      UINT id = 0);
  BOOL CreateEx(DWORD exStyle, const char* windowName, DWORD style, const RECT& rect,
                CWnd* parent, UINT id = 0);
  virtual BOOL DestroyWindow();
  // Makes this object the one behind an existing child window (from a dialog template).
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  // Runs once the window exists and is this object's, created or adopted.
  virtual void PreSubclassWindow() {}

  // Messages.
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Default processing of the message being handled.
  LRESULT Default();
  // Sends WM_NOTIFY from this control to its parent; the control's reflected handlers see it
  // first.
  LRESULT NotifyParent(NMHDR* header);
  // Sends WM_COMMAND with the notification code from this control to its parent.
  void NotifyParentCommand(UINT notifyCode);

  // Geometry. Client coordinates are the window's own; window rectangles are screen ones.
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void ClientToScreen(POINT* point) const;
  void ClientToScreen(RECT* rect) const;
  void ScreenToClient(POINT* point) const;
  void ScreenToClient(RECT* rect) const;
  void CenterWindow(CWnd* alternate = nullptr);

  // State.
  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  BOOL IsZoomed() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  virtual void SetWindowText(const std::string& text);
  virtual std::string GetWindowText() const;
  void GetWindowText(std::string& text) const { text = GetWindowText(); }
  CWnd* SetFocus();
  static CWnd* GetFocus();
  CWnd* SetCapture();
  static CWnd* GetCapture();
  CWnd* GetParent() const;
  CWnd* GetTopLevelParent() const;
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const { return static_cast<int>(id_); }
  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  DWORD GetStyle() const { return style_; }
  DWORD GetExStyle() const { return ex_style_; }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const { return big ? big_icon_ : small_icon_; }

  // Timers (the layer's clock; see platform/ui/timers.h).
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);

  // Painting. A custom-painted window keeps a retained image: OnPaint's CPaintDC and GetDC draw
  // into the same image, which the screen shows.
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  // Invalidates and repaints at once.
  void RedrawWindow();
  // Only the region shows and takes the mouse; null gives the whole window back.
  int SetWindowRgn(HRGN region, BOOL redraw);
  void SetForegroundWindow();
  void BringWindowToTop() { SetForegroundWindow(); }
  CDC* GetDC();
  int ReleaseDC(CDC* dc);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const { return font_; }

  CMenu* GetSystemMenu(BOOL revert);
  int MessageBox(const std::string& text, const std::string& caption = {}, UINT type = MB_OK);

  platform::ui::WndKind Kind() const { return kind_; }

 protected:
  explicit CWnd(platform::ui::WndKind kind);

  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A message the parent reflects back to the control that caused it (WM_COMMAND, WM_NOTIFY,
  // WM_DRAWITEM, WM_CTLCOLOR*); TRUE when the control handled it.
  virtual BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void PostNcDestroy() {}
  // Makes the widget that shows this kind of window; a custom-painted host by default.
  virtual QWidget* CreateWidget(QWidget* parent);

  // The handler table, filled by a class's constructor; consulted after WindowProc and before
  // the virtual handlers.
  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  void MapMessage(UINT msg, MessageHandler handler);
  void MapCommand(UINT id, std::function<void()> handler);
  void MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
  void MapControl(UINT id, UINT notifyCode, std::function<void()> handler);
  void MapNotify(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler);
  // Reflected notifications: the handler returns TRUE when it handled the notification, so the
  // parent's own handlers do not see it.
  void MapReflectNotify(UINT code, std::function<BOOL(NMHDR*, LRESULT*)> handler);

  // Virtual handlers; each base version performs the default processing.
  virtual void OnDestroy();
  virtual void OnPaint();
  virtual BOOL OnEraseBkgnd(CDC* dc);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnMove(int x, int y);
  virtual void OnLButtonDown(UINT flags, CPoint point);
  virtual void OnLButtonUp(UINT flags, CPoint point);
  virtual void OnLButtonDblClk(UINT flags, CPoint point);
  virtual void OnRButtonDown(UINT flags, CPoint point);
  virtual void OnRButtonUp(UINT flags, CPoint point);
  virtual void OnRButtonDblClk(UINT flags, CPoint point);
  virtual void OnMButtonDown(UINT flags, CPoint point);
  virtual void OnMButtonUp(UINT flags, CPoint point);
  virtual void OnMButtonDblClk(UINT flags, CPoint point);
  virtual void OnMouseMove(UINT flags, CPoint point);
  virtual BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  virtual void OnMouseHover(UINT flags, CPoint point);
  virtual void OnMouseLeave();
  virtual void OnKeyDown(UINT vk, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT vk, UINT repeat, UINT flags);
  virtual void OnChar(UINT ch, UINT repeat, UINT flags);
  virtual void OnSetFocus(CWnd* oldWnd);
  virtual void OnKillFocus(CWnd* newWnd);
  virtual void OnClose();
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual void OnCaptureChanged(CWnd* wnd);
  virtual void OnShowWindow(BOOL show, UINT status);
  virtual void OnContextMenu(CWnd* wnd, CPoint point);
  virtual HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  virtual void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  // Reflected WM_CTLCOLOR*: a control's own colours; null when it leaves them to its parent.
  virtual HBRUSH CtlColor(CDC* dc, UINT ctlColor);

 private:
  friend struct platform::ui::detail::WndAccess;
  friend class CDialog;
  struct Handlers;

  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
  BOOL CreateWithOwner(DWORD exStyle, const char* windowName, DWORD style, const RECT& rect,
                       QWidget* owner, UINT id);
  BOOL DispatchTable(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  BOOL DispatchVirtual(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  void Adopt(CWnd& from);
  void DetachAfterDestroy();

  platform::ui::WndKind kind_;
  QWidget* widget_ = nullptr;
  UINT id_ = 0;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  CFont* font_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<CMenu> system_menu_;
  std::vector<std::unique_ptr<CDC>> window_dcs_;
  // Child windows made from a dialog template that no member object has adopted.
  std::vector<std::unique_ptr<CWnd>> default_children_;
  struct Current {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Current> current_;
  // Cleared when the object dies, so a dispatch in progress knows not to touch it again.
  std::shared_ptr<bool> alive_;
};

// Window-thread functions on handles.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowVisible(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);  // any thread
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);  // any thread
BOOL KillTimer(HWND hwnd, UINT_PTR id);                                    // any thread
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND GetFocus();
BOOL GetCursorPos(POINT* point);

// The standard cursors, for LoadCursor(nullptr, ...).
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(32512);
inline const char* const IDC_IBEAM = reinterpret_cast<const char*>(32513);
inline const char* const IDC_WAIT = reinterpret_cast<const char*>(32514);
inline const char* const IDC_CROSS = reinterpret_cast<const char*>(32515);
inline const char* const IDC_SIZEALL = reinterpret_cast<const char*>(32646);
inline const char* const IDC_NO = reinterpret_cast<const char*>(32648);
inline const char* const IDC_HAND = reinterpret_cast<const char*>(32649);
// A standard cursor (instance null); null for anything else.
HCURSOR LoadCursor(HINSTANCE instance, const char* name);
// Shows the cursor over every window from now until the next SetCursor; null hides it.
// Returns the cursor shown before.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);
int GetSystemMetrics(int index);
COLORREF GetSysColor(int index);
void PostQuitMessage(int exitCode);
