/*
 * Runs windows on top of Qt widgets: each CWnd creates or adopts a QWidget, registers for an HWND,
 * and is found again from a handle or a widget through the detail registry. Messages enter through
 * Deliver and Dispatch, which records the message so that Default can hand it to DefWindowProc.
 * WindowProc first tries the tables filled by the Map* calls and then the virtual On* handlers,
 * with child windows getting the first say on commands, notifications, drawing and colours through
 * OnChildNotify. DestroyWindow takes down a window and its child windows in order, and shared
 * alive flags guard against objects that are deleted while their own handlers run. The free handle
 * functions forward to the CWnd behind each handle, and mouse capture is held in one file-level
 * handle.
 */
#include "platform/ui/wnd.h"

#include <QApplication>
#include <QWidget>
#include <map>
#include <unordered_map>

#include "platform/ui/app.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/native.h"
#include "platform/ui/timers.h"

using platform::ui::WndKind;
namespace detail = platform::ui::detail;

// Only the addresses of these objects matter: SetWindowPos compares insertAfter against
// &wndTopMost and &wndNoTopMost, and wndTop gets no special treatment there.
const CWnd wndTop;
const CWnd wndTopMost;
const CWnd wndNoTopMost;

// These are per-window lookup tables filled by the Map* calls and read by DispatchTable,
// OnCommand, OnNotify and OnChildNotify. They are not copied by Adopt, so they stay with the
// object that registered them.
struct CWnd::Handlers {
  struct CommandRange {
    UINT first;
    UINT last;
    std::function<void(UINT)> handler;
  };
  // A mapped message is answered here before any virtual handler runs, so mapping a message
  // bypasses its On* method entirely.
  std::unordered_map<UINT, MessageHandler> messages;
  // Ranges are searched in the order they were added, and the first range containing the id wins,
  // so an earlier registration shadows a later overlapping one.
  std::vector<CommandRange> commands;
  // The key is the (control id, notify code) pair; mapping the same pair again replaces the
  // earlier handler.
  std::map<std::pair<UINT, UINT>, std::function<void()>> controls;
  // The key is the (idFrom, code) pair of the incoming NMHDR.
  std::map<std::pair<UINT, UINT>, std::function<void(NMHDR*, LRESULT*)>> notifies;
  // The key is the notify code only; this table is used when this window is the control that sent
  // the notification and its parent reflects it back.
  std::unordered_map<UINT, std::function<BOOL(NMHDR*, LRESULT*)>> reflected;
};

namespace {
// There is one capture handle for the whole process. SetCapture sets it, and ReleaseCapture or the
// detaching of the captured window clears it.
HWND g_capture = nullptr;
}  // namespace

CWnd::CWnd() : CWnd(WndKind::Generic) {}

// alive_ is shared so that code holding a copy can still read it after this object is deleted, and
// so learn not to touch the object.
CWnd::CWnd(WndKind kind)
    : kind_(kind), handlers_(std::make_unique<Handlers>()), alive_(std::make_shared<bool>(true)) {}

// The destructor destroys a still-open window first, then clears the flag so that any copies held
// by Dispatch or DestroyWindow further up the stack stop using this object.
CWnd::~CWnd() {
  if (m_hWnd != nullptr) CWnd::DestroyWindow();
  *alive_ = false;
}

CWnd* CWnd::FromHandle(HWND hwnd) { return detail::LookupWindow(hwnd); }

// This is the widget factory that CreateWithOwner uses; the base version gives a HostWidget
// parented to the owner.
QWidget* CWnd::CreateWidget(QWidget* parent) { return new detail::HostWidget(parent); }

BOOL CWnd::Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, windowName, style, rect, parent, id);
}

// Creation is refused on an object that already has a window, and for a child style without a
// parent that has a widget; in both cases FALSE is returned and nothing is built.
BOOL CWnd::CreateEx(DWORD exStyle, const char* windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id) {
  platform::ui::EnsureGui();
  detail::RequireGuiThread("CWnd::Create");
  if (m_hWnd != nullptr) return FALSE;
  const bool child = (style & WS_CHILD) != 0;
  if (child && (parent == nullptr || parent->widget_ == nullptr)) return FALSE;
  return CreateWithOwner(exStyle, windowName, style, rect,
                         parent != nullptr ? parent->widget_ : nullptr, id);
}

// The handle is registered and the widget bound before geometry, PreSubclassWindow and text are
// set, so anything they trigger can already resolve this window from its handle or widget.
BOOL CWnd::CreateWithOwner(DWORD exStyle, const char* windowName, DWORD style, const RECT& rect,
                           QWidget* owner, UINT id) {
  const bool child = (style & WS_CHILD) != 0;
  id_ = id;
  style_ = style;
  ex_style_ = exStyle;
  QWidget* widget = CreateWidget(owner);
  if (!child) {
    // A top-level window with an owner becomes a Qt dialog. It is frameless unless both caption
    // bits are present, so WS_BORDER alone (0x00800000 against 0x00C00000) counts as frameless.
    Qt::WindowFlags flags = owner != nullptr ? Qt::Dialog : Qt::Window;
    if ((style & WS_CAPTION) != WS_CAPTION) flags |= Qt::FramelessWindowHint;
    if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    widget->setWindowFlags(flags);
  }
  widget_ = widget;
  m_hWnd = detail::RegisterWindow(this);
  detail::BindWidget(widget, this);
  widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // A class sets up its window here whether it creates it or adopts it from a template.
  PreSubclassWindow();
  if (windowName != nullptr) SetWindowText(windowName);
  if (style & WS_DISABLED) widget->setEnabled(false);
  // The window is shown last, after text and enabled state are set. Only top-level windows are
  // noted as raised.
  if (style & WS_VISIBLE) {
    widget->show();
    if (!child) detail::NoteRaised(widget);
  }
  return TRUE;
}

// The local copy of alive_ keeps the flag readable even if a WM_DESTROY handler deletes this
// object; the widget pointer is saved because detaching clears widget_.
BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  detail::RequireGuiThread("CWnd::DestroyWindow");
  auto alive = alive_;
  QWidget* widget = widget_;
  // The application hook runs before anything is torn down, and only when this object is the main
  // window.
  if (CWinApp* app = AfxGetApp();
      app != nullptr && app->m_pMainWnd == this && app->on_main_window_closing) {
    app->on_main_window_closing();
  }
  // The window first, then its children, as the window system does.
  std::vector<CWnd*> tree{this};
  // This is a breadth-first walk in which tree grows while it is scanned. findChildren is
  // recursive, so std::find skips windows already listed, and only a widget that is its owner's
  // main widget adds a window, so inner widgets of a control do not.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    QWidget* w = tree[i]->widget_;
    if (w == nullptr) continue;
    for (QWidget* c : w->findChildren<QWidget*>()) {
      CWnd* owner = detail::WindowOfWidget(c);
      if (owner != nullptr && owner != tree[i] && c == detail::WndAccess::Widget(*owner) &&
          std::find(tree.begin(), tree.end(), owner) == tree.end()) {
        tree.push_back(owner);
      }
    }
  }
  // Flags are copied up front because a WM_DESTROY handler may delete other windows in the tree;
  // each entry is checked before it is touched.
  std::vector<std::shared_ptr<bool>> tokens;
  for (CWnd* w : tree) tokens.push_back(w->alive_);
  // WM_DESTROY reaches the parent before its children, and skips any window already deleted or
  // detached by an earlier handler.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (*tokens[i] && tree[i]->m_hWnd != nullptr) {
      detail::Deliver(tree[i], WM_DESTROY, 0, 0);
    }
  }
  // Detaching runs in reverse order, so children release their handles, timers and capture before
  // their parent.
  for (std::size_t i = tree.size(); i-- > 0;) {
    if (*tokens[i]) tree[i]->DetachAfterDestroy();
  }
  // deleteLater postpones the deletion to the event loop, so a caller still inside one of this
  // widget's handlers is not left on a deleted object.
  if (widget != nullptr) {
    widget->hide();
    widget->deleteLater();
  }
  // The remaining steps run only if this object survived the handlers. PostNcDestroy comes last,
  // after every use of members.
  if (*alive) {
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
      app->m_pMainWnd = nullptr;
      PostQuitMessage(0);
    }
    PostNcDestroy();
  }
  return TRUE;
}

// Drops everything tied to the handle. Afterward m_hWnd is null, so a later CreateEx accepts the
// object again, while its handler tables remain.
void CWnd::DetachAfterDestroy() {
  if (m_hWnd == nullptr) return;
  platform::ui::detail::KillAllTimers(m_hWnd);
  detail::ForgetWindowInput(m_hWnd);
  if (g_capture == m_hWnd) g_capture = nullptr;
  detail::UnregisterWindow(m_hWnd);
  if (widget_ != nullptr) detail::BindWidget(widget_, nullptr);
  m_hWnd = nullptr;
  widget_ = nullptr;
  window_dcs_.clear();
  // Template-made children may be running a handler that led here; free them later.
  if (!default_children_.empty()) {
    auto orphans = std::make_shared<std::vector<std::unique_ptr<CWnd>>>(std::move(default_children_));
    default_children_.clear();
    platform::ui::PostToGuiThread([orphans] { orphans->clear(); });
  }
}

// Takes over a child made from a template. It fails if this object already has a window, if no
// child has the id, if the target is this object, or if the kinds differ while this object is not
// Generic.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (m_hWnd != nullptr || parent == nullptr) return FALSE;
  CWnd* existing = parent->GetDlgItem(static_cast<int>(id));
  if (existing == nullptr || existing == this) return FALSE;
  if (kind_ != WndKind::Generic && kind_ != existing->kind_) return FALSE;
  Adopt(*existing);
  // Erasing the parent's entry destroys the template object; Adopt has already nulled its handle,
  // so its destructor leaves the window alone.
  auto& owned = parent->default_children_;
  for (auto it = owned.begin(); it != owned.end(); ++it) {
    if (it->get() == existing) {
      owned.erase(it);
      break;
    }
  }
  PreSubclassWindow();
  return TRUE;
}

// Moves the window's identity and state into this object and rebinds the handle and widget to it.
// The kind is taken over only when this object is Generic, and the handle value stays the same, so
// timers keyed by it keep working.
void CWnd::Adopt(CWnd& from) {
  m_hWnd = from.m_hWnd;
  widget_ = from.widget_;
  id_ = from.id_;
  style_ = from.style_;
  ex_style_ = from.ex_style_;
  font_ = from.font_;
  if (kind_ == WndKind::Generic) kind_ = from.kind_;
  detail::RebindWindow(m_hWnd, this);
  detail::BindWidget(widget_, this);
  from.m_hWnd = nullptr;
  from.widget_ = nullptr;
}

// ---- dispatch ------------------------------------------------------------------------------------

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, msg, wParam, lParam);
}

// The base passes every message through untranslated.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// current_ is a stack, so nested sends each see their own message in Default. It is popped only if
// the object survived the handler, because a destroyed object's members must not be touched.
LRESULT CWnd::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  auto alive = alive_;
  current_.push_back(Current{msg, wParam, lParam});
  const LRESULT result = WindowProc(msg, wParam, lParam);
  if (*alive) current_.pop_back();
  return result;
}

// Default runs default processing for the innermost message being dispatched; outside any dispatch
// it returns 0.
LRESULT CWnd::Default() {
  if (current_.empty()) return 0;
  const Current c = current_.back();
  return DefWindowProc(c.msg, c.wParam, c.lParam);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(msg, wParam, lParam, &result)) result = DefWindowProc(msg, wParam, lParam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (DispatchTable(msg, wParam, lParam, result)) return TRUE;
  return DispatchVirtual(msg, wParam, lParam, result);
}

// A mapped handler's return value becomes the message result.
BOOL CWnd::DispatchTable(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto it = handlers_->messages.find(msg);
  if (it == handlers_->messages.end()) return FALSE;
  *result = it->second(wParam, lParam);
  return TRUE;
}

// The point is decoded from lParam for every message but is only meaningful for the mouse messages
// that use it. *result starts at 0 for handlers that return void.
BOOL CWnd::DispatchVirtual(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  const UINT keys = static_cast<UINT>(wParam);
  *result = 0;
  switch (msg) {
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_NOTIFY: return OnNotify(wParam, lParam, result);
    case WM_DESTROY: OnDestroy(); return TRUE;
    case WM_PAINT: OnPaint(); return TRUE;
    case WM_ERASEBKGND: *result = OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))); return TRUE;
    case WM_TIMER: OnTimer(wParam); return TRUE;
    case WM_SIZE: OnSize(keys, LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_MOVE: OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return TRUE;
    case WM_LBUTTONDOWN: OnLButtonDown(keys, point); return TRUE;
    case WM_LBUTTONUP: OnLButtonUp(keys, point); return TRUE;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(keys, point); return TRUE;
    case WM_RBUTTONDOWN: OnRButtonDown(keys, point); return TRUE;
    case WM_RBUTTONUP: OnRButtonUp(keys, point); return TRUE;
    case WM_RBUTTONDBLCLK: OnRButtonDblClk(keys, point); return TRUE;
    case WM_MBUTTONDOWN: OnMButtonDown(keys, point); return TRUE;
    case WM_MBUTTONUP: OnMButtonUp(keys, point); return TRUE;
    case WM_MBUTTONDBLCLK: OnMButtonDblClk(keys, point); return TRUE;
    case WM_MOUSEMOVE: OnMouseMove(keys, point); return TRUE;
    // The wheel delta is the signed high word; for example, 0xFF88 becomes -120.
    case WM_MOUSEWHEEL:
      *result = OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), point);
      return TRUE;
    case WM_MOUSEHOVER: OnMouseHover(keys, point); return TRUE;
    case WM_MOUSELEAVE: OnMouseLeave(); return TRUE;
    case WM_KEYDOWN: OnKeyDown(keys, LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_KEYUP: OnKeyUp(keys, LOWORD(lParam), HIWORD(lParam)); return TRUE;
    case WM_CHAR: OnChar(keys, LOWORD(lParam), HIWORD(lParam)); return TRUE;
    // FromHandle gives nullptr for a handle that belongs to no window, and handlers receive that
    // as is.
    case WM_SETFOCUS: OnSetFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;
    case WM_KILLFOCUS: OnKillFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;
    case WM_CLOSE: OnClose(); return TRUE;
    case WM_SYSCOMMAND: OnSysCommand(keys, lParam); return TRUE;
    case WM_CAPTURECHANGED: OnCaptureChanged(FromHandle(reinterpret_cast<HWND>(lParam))); return TRUE;
    case WM_SHOWWINDOW: OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return TRUE;
    case WM_CONTEXTMENU: OnContextMenu(FromHandle(reinterpret_cast<HWND>(wParam)), point); return TRUE;
    // WM_DRAWITEM always reports TRUE, whether or not anything drew.
    case WM_DRAWITEM:
      OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      *result = TRUE;
      return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    // The offset from WM_CTLCOLORMSGBOX is passed as the control type; for example,
    // WM_CTLCOLORSTATIC gives 6.
    case WM_CTLCOLORSTATIC:
      *result = reinterpret_cast<LRESULT>(OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),
                                                     FromHandle(reinterpret_cast<HWND>(lParam)),
                                                     msg - WM_CTLCOLORMSGBOX));
      return TRUE;
    default:
      return FALSE;
  }
}

// The order of handling is: a control other than this window may handle its own command through
// OnChildNotify, then an exact (id, code) mapping, then range handlers. Ranges only see BN_CLICKED
// or commands without a control handle, so EN_CHANGE (0x0300) from edit 1001 matches
// MapControl(1001, EN_CHANGE) but never a range that covers 1001.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  const HWND control = reinterpret_cast<HWND>(lParam);
  if (control != nullptr && control != m_hWnd) {
    if (CWnd* child = FromHandle(control)) {
      LRESULT ignored = 0;
      if (child->OnChildNotify(WM_COMMAND, wParam, lParam, &ignored)) return TRUE;
    }
  }
  auto it = handlers_->controls.find({id, code});
  if (it != handlers_->controls.end()) {
    it->second();
    return TRUE;
  }
  if (code == BN_CLICKED || control == nullptr) {
    for (const auto& range : handlers_->commands) {
      if (id >= range.first && id <= range.last) {
        range.handler(id);
        return TRUE;
      }
    }
  }
  return FALSE;
}

// A null header is not handled. The sending control gets the first chance through its reflected
// table, and otherwise the (id, code) table is searched.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header == nullptr) return FALSE;
  if (header->hwndFrom != m_hWnd) {
    if (CWnd* child = FromHandle(header->hwndFrom)) {
      if (child->OnChildNotify(WM_NOTIFY, header->idFrom, lParam, result)) return TRUE;
    }
  }
  auto it = handlers_->notifies.find({static_cast<UINT>(header->idFrom), header->code});
  if (it == handlers_->notifies.end()) return FALSE;
  it->second(header, result);
  return TRUE;
}

// In the base, only notifications and colour requests can be reflected; WM_COMMAND and WM_DRAWITEM
// fall to the default and return FALSE. The WM_NOTIFY case reads the header without a null check,
// because OnNotify has already rejected a null one.
BOOL CWnd::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      auto it = handlers_->reflected.find(header->code);
      if (it == handlers_->reflected.end()) return FALSE;
      return it->second(header, result);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HBRUSH brush = CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), msg - WM_CTLCOLORMSGBOX);
      if (brush == nullptr) return FALSE;
      *result = reinterpret_cast<LRESULT>(brush);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The source fields are filled in here, so callers set only the code. The result is 0 when there
// is no parent.
LRESULT CWnd::NotifyParent(NMHDR* header) {
  header->hwndFrom = m_hWnd;
  header->idFrom = id_;
  CWnd* parent = GetParent();
  if (parent == nullptr) return 0;
  return parent->SendMessage(WM_NOTIFY, id_, reinterpret_cast<LPARAM>(header));
}

// Packs the id in the low word, the code in the high word and this handle in lParam, which is the
// form OnCommand decodes on the parent side.
void CWnd::NotifyParentCommand(UINT notifyCode) {
  CWnd* parent = GetParent();
  if (parent == nullptr) return;
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(id_, notifyCode), reinterpret_cast<LPARAM>(m_hWnd));
}

// Mapping a message again replaces its earlier handler.
void CWnd::MapMessage(UINT msg, MessageHandler handler) { handlers_->messages[msg] = std::move(handler); }

// The command is stored as a one-id range appended to the list, so an earlier range that covers
// the id still wins.
void CWnd::MapCommand(UINT id, std::function<void()> handler) {
  handlers_->commands.push_back({id, id, [h = std::move(handler)](UINT) { h(); }});
}

void CWnd::MapCommandRange(UINT first, UINT last, std::function<void(UINT)> handler) {
  handlers_->commands.push_back({first, last, std::move(handler)});
}

// Mapping the same (id, code) pair again replaces its earlier handler.
void CWnd::MapControl(UINT id, UINT notifyCode, std::function<void()> handler) {
  handlers_->controls[{id, notifyCode}] = std::move(handler);
}

void CWnd::MapNotify(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler) {
  handlers_->notifies[{id, code}] = std::move(handler);
}

// Mapping the same code again replaces its earlier handler.
void CWnd::MapReflectNotify(UINT code, std::function<BOOL(NMHDR*, LRESULT*)> handler) {
  handlers_->reflected[code] = std::move(handler);
}

// ---- default processing --------------------------------------------------------------------------

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Default processing covers only the messages listed below; any other message yields 0.
  switch (msg) {
    case WM_PAINT: {
      // The paint DC is created and released without drawing anything.
      CPaintDC dc(this);
      return 0;
    }
    case WM_ERASEBKGND: {
      // Child windows leave erasing to themselves. A top-level window fills its client area with
      // the button-face colour and returns 1 to report that the background was erased.
      if (style_ & WS_CHILD) return 0;
      CRect client;
      GetClientRect(&client);
      CBrush face(GetSysColor(COLOR_BTNFACE));
      CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillRect(&client, &face);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off first, so any system command with one of these high bits
      // set is treated alike.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(WM_CLOSE); break;
        case SC_MINIMIZE: ShowWindow(SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(SW_RESTORE); break;
        default: break;
      }
      return 0;
    // Releasing the right button becomes WM_CONTEXTMENU with the point converted to screen
    // coordinates and this window's handle in wParam.
    case WM_RBUTTONUP: {
      CPoint screen(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      ClientToScreen(&screen);
      SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), MAKELPARAM(screen.x, screen.y));
      return 0;
    }
    case WM_CONTEXTMENU:
      // Child windows pass the context menu up, so it climbs until some parent handles it or a
      // top-level window returns 0.
      if ((style_ & WS_CHILD) && GetParent() != nullptr) {
        return GetParent()->SendMessage(WM_CONTEXTMENU, wParam, lParam);
      }
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR: {
      // These brushes are built once on first use and shared by all windows.
      static CBrush face(GetSysColor(COLOR_BTNFACE));
      static CBrush window(GetSysColor(COLOR_WINDOW));
      CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(wParam));
      // Edits and list boxes get the window colour; every other control uses the button face.
      const bool editLike = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
      if (dc != nullptr) {
        dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc->SetBkColor(GetSysColor(editLike ? COLOR_WINDOW : COLOR_BTNFACE));
      }
      // The result is the handle of the matching shared brush, passed back as the LRESULT.
      return reinterpret_cast<LRESULT>(static_cast<HBRUSH>(editLike ? window : face));
    }
    default:
      return 0;
  }
}

// Each base handler below forwards to Default, so an override that calls the base gets the default
// processing for the message being dispatched.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
// Returning nullptr means the control does not colour itself, so OnChildNotify reports it as
// unhandled and the parent falls back to Default.
HBRUSH CWnd::CtlColor(CDC*, UINT) { return nullptr; }

// The control named in lParam is asked first, using the original message parameters taken from
// current_; only if it declines is the default brush returned.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* wnd, UINT) {
  if (wnd != nullptr && wnd != this && !current_.empty()) {
    const Current c = current_.back();
    LRESULT brush = 0;
    if (wnd->OnChildNotify(c.msg, c.wParam, c.lParam, &brush)) return reinterpret_cast<HBRUSH>(brush);
  }
  return reinterpret_cast<HBRUSH>(Default());
}

// A null item is ignored. The control that owns the item may draw itself through OnChildNotify;
// otherwise Default runs.
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
  if (item == nullptr) return;
  if (CWnd* child = FromHandle(item->hwndItem); child != nullptr && child != this) {
    LRESULT ignored = 0;
    if (child->OnChildNotify(WM_DRAWITEM, item->CtlID, reinterpret_cast<LPARAM>(item), &ignored)) return;
  }
  Default();
}

// ---- geometry and state --------------------------------------------------------------------------

void CWnd::GetClientRect(LPRECT rect) const {
  // The client origin is always (0,0); without a widget the rectangle is all zeros.
  if (widget_ == nullptr) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  *rect = RECT{0, 0, widget_->width(), widget_->height()};
}

void CWnd::GetWindowRect(LPRECT rect) const {
  if (widget_ == nullptr) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  // Top-level windows take their position from geometry(), which in Qt excludes the frame; child
  // windows map their origin to global coordinates.
  const QPoint origin = widget_->isWindow() ? widget_->geometry().topLeft() : widget_->mapToGlobal(QPoint(0, 0));
  *rect = RECT{origin.x(), origin.y(), origin.x() + widget_->width(), origin.y() + widget_->height()};
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  if (widget_ == nullptr) return;
  // Negative sizes are clamped to 0.
  widget_->setGeometry(x, y, std::max(0, width), std::max(0, height));
  if (repaint) Invalidate();
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (widget_ == nullptr) return FALSE;
  // The stacking order changes only for top-level windows without SWP_NOZORDER, and only the two
  // topmost sentinels have an effect; the extended style is kept in step with the widget flag.
  if (widget_->isWindow() && (flags & SWP_NOZORDER) == 0) {
    if (insertAfter == &wndTopMost || insertAfter == &wndNoTopMost) {
      widget_->setWindowFlag(Qt::WindowStaysOnTopHint, insertAfter == &wndTopMost);
      ex_style_ = insertAfter == &wndTopMost ? (ex_style_ | WS_EX_TOPMOST) : (ex_style_ & ~WS_EX_TOPMOST);
    }
  }
  QRect g = widget_->geometry();
  // Flags choose which parts to change; the position or size that is not changed is kept from the
  // current geometry.
  if ((flags & SWP_NOMOVE) == 0) g.moveTo(x, y);
  if ((flags & SWP_NOSIZE) == 0) g.setSize(QSize(std::max(0, cx), std::max(0, cy)));
  widget_->setGeometry(g);
  if (flags & SWP_SHOWWINDOW) ShowWindow(SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(SW_HIDE);
  return TRUE;
}

void CWnd::ClientToScreen(POINT* point) const {
  if (widget_ == nullptr) return;
  const QPoint g = widget_->mapToGlobal(QPoint(point->x, point->y));
  *point = POINT{g.x(), g.y()};
}

void CWnd::ClientToScreen(RECT* rect) const {
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ClientToScreen(&a);
  ClientToScreen(&b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(POINT* point) const {
  if (widget_ == nullptr) return;
  const QPoint l = widget_->mapFromGlobal(QPoint(point->x, point->y));
  *point = POINT{l.x(), l.y()};
}

void CWnd::ScreenToClient(RECT* rect) const {
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ScreenToClient(&a);
  ScreenToClient(&b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}

// Centres over the screen unless an alternate window is given or this is a child window with a
// parent. For example, a 200x100 window on a 1920x1080 screen centres on (959,539), which is where
// Qt puts the centre of that area, and lands at (859,489).
void CWnd::CenterWindow(CWnd* alternate) {
  if (widget_ == nullptr) return;
  QRect area(QPoint(0, 0), detail::ScreenSize());
  CWnd* over = alternate != nullptr ? alternate : (widget_->isWindow() ? nullptr : GetParent());
  if (over != nullptr) {
    CRect r;
    over->GetWindowRect(&r);
    area = QRect(r.left, r.top, r.Width(), r.Height());
  }
  QPoint topLeft(area.center().x() - widget_->width() / 2, area.center().y() - widget_->height() / 2);
  // For a child window the target is computed in global coordinates but move takes parent
  // coordinates, so the point is converted.
  if (!widget_->isWindow() && widget_->parentWidget() != nullptr) {
    topLeft = widget_->parentWidget()->mapFromGlobal(topLeft);
  }
  widget_->move(topLeft);
}

// Returns the earlier visibility. Any command other than SW_HIDE counts as showing, including
// SW_MINIMIZE.
BOOL CWnd::ShowWindow(int cmd) {
  if (widget_ == nullptr) return FALSE;
  detail::RequireGuiThread("CWnd::ShowWindow");
  const BOOL wasVisible = widget_->isVisible() ? TRUE : FALSE;
  const bool show = cmd != SW_HIDE;
  // WM_SHOWWINDOW is sent only when visibility actually changes, and before the widget changes.
  if (show != static_cast<bool>(wasVisible)) SendMessage(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  switch (cmd) {
    case SW_HIDE: widget_->hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: widget_->showMinimized(); break;
    case SW_SHOWMAXIMIZED: widget_->showMaximized(); break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: widget_->isWindow() ? widget_->showNormal() : widget_->show(); break;
    default: widget_->show(); break;
  }
  if (show && widget_->isWindow()) {
    detail::NoteRaised(widget_);
    // SW_SHOWNOACTIVATE and SW_SHOWNA raise the window without activating it.
    if (cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA) widget_->activateWindow();
  }
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const { return widget_ != nullptr && widget_->isVisible() ? TRUE : FALSE; }
BOOL CWnd::IsIconic() const { return widget_ != nullptr && widget_->isMinimized() ? TRUE : FALSE; }
BOOL CWnd::IsZoomed() const { return widget_ != nullptr && widget_->isMaximized() ? TRUE : FALSE; }

// Returns the earlier disabled state, not the enabled one.
BOOL CWnd::EnableWindow(BOOL enable) {
  if (widget_ == nullptr) return FALSE;
  const BOOL wasDisabled = IsWindowEnabled() ? FALSE : TRUE;
  widget_->setEnabled(enable != FALSE);
  // The state changes exactly when the old disabled flag equals the new enable flag; for example,
  // a window that was disabled (TRUE) and is being enabled (TRUE) changes state.
  if ((wasDisabled != FALSE) == (enable != FALSE)) {
    SendMessage(WM_ENABLE, enable ? TRUE : FALSE, 0);
    Invalidate();  // controls show their enabled state
  }
  style_ = enable ? (style_ & ~WS_DISABLED) : (style_ | WS_DISABLED);
  // Disabling the captured window releases capture.
  if (!enable && g_capture == m_hWnd) ::ReleaseCapture();
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  // The window's own state: a disabled owner does not disable its children's flag.
  return widget_ != nullptr && !widget_->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
}

void CWnd::SetWindowText(const std::string& text) {
  if (widget_ == nullptr) return;
  widget_->setWindowTitle(QString::fromStdString(text));
  Invalidate();
}

std::string CWnd::GetWindowText() const {
  return widget_ == nullptr ? std::string() : widget_->windowTitle().toStdString();
}

// A widget that takes no focus is given click focus so that setFocus takes effect. The return
// value is the window that had focus before.
CWnd* CWnd::SetFocus() {
  CWnd* old = GetFocus();
  if (widget_ != nullptr) {
    if (widget_->focusPolicy() == Qt::NoFocus) widget_->setFocusPolicy(Qt::ClickFocus);
    widget_->setFocus(Qt::OtherFocusReason);
  }
  return old;
}

CWnd* CWnd::GetFocus() {
  QWidget* focus = QApplication::focusWidget();
  return focus == nullptr ? nullptr : detail::WindowOfWidget(focus);
}

// Returns the window that held capture before this call, or nullptr.
CWnd* CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
CWnd* CWnd::GetCapture() { return FromHandle(::GetCapture()); }

CWnd* CWnd::GetParent() const {
  if (widget_ == nullptr || widget_->parentWidget() == nullptr) return nullptr;
  return detail::WindowOfWidget(widget_->parentWidget());
}

// Climbs while the window has WS_CHILD and a parent, so the first window without the child style
// is the result.
CWnd* CWnd::GetTopLevelParent() const {
  const CWnd* w = this;
  while (w != nullptr && (w->style_ & WS_CHILD) && w->GetParent() != nullptr) w = w->GetParent();
  return const_cast<CWnd*>(w);
}

// Only direct children are searched. A match must be its owner's main widget, carry the id and
// have WS_CHILD, and the first match wins.
CWnd* CWnd::GetDlgItem(int id) const {
  if (widget_ == nullptr) return nullptr;
  for (QObject* o : widget_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr) continue;
    CWnd* child = detail::WindowOfWidget(w);
    if (child != nullptr && child != this && detail::WndAccess::Widget(*child) == w &&
        child->id_ == static_cast<UINT>(id) && (child->style_ & WS_CHILD)) {
      return child;
    }
  }
  return nullptr;
}

void CWnd::SetDlgItemText(int id, const std::string& text) {
  if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const {
  CWnd* item = GetDlgItem(id);
  return item == nullptr ? std::string() : item->GetWindowText();
}

// The whole text must parse in base 10. For example, "42" gives 42 and TRUE, "42px" or "" gives 0
// and FALSE, and a signed "-5" comes back as 0xFFFFFFFB.
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  const std::string text = GetDlgItemText(id);
  char* end = nullptr;
  const long value = isSigned ? std::strtol(text.c_str(), &end, 10)
                              : static_cast<long>(std::strtoul(text.c_str(), &end, 10));
  const bool ok = !text.empty() && end != nullptr && *end == '\0';
  if (translated != nullptr) *translated = ok ? TRUE : FALSE;
  return ok ? static_cast<UINT>(value) : 0;
}

// With isSigned the bits are printed as an int, so 0xFFFFFFFF becomes "-1".
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
  SetDlgItemText(id, isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value));
}

// Only the stored style and a repaint are affected; the third argument is ignored. The return
// value tells whether anything changed.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  const DWORD before = style_;
  style_ = (style_ & ~remove) | add;
  if (style_ != before) Invalidate();
  return style_ != before ? TRUE : FALSE;
}

// This works like ModifyStyle for the extended style, but does not repaint.
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  const DWORD before = ex_style_;
  ex_style_ = (ex_style_ & ~remove) | add;
  return ex_style_ != before ? TRUE : FALSE;
}

// The icon is only stored, and the one it replaces in the same slot is returned.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  HICON& slot = big ? big_icon_ : small_icon_;
  return std::exchange(slot, icon);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  return ::SetTimer(m_hWnd, id, elapseMs, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

void CWnd::Invalidate(BOOL erase) { InvalidateRect(nullptr, erase); }

void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }

// Only host widgets have pending paint to flush; other widgets are left to Qt.
void CWnd::UpdateWindow() {
  if (detail::HostWidget* host = detail::HostOf(*this)) host->PaintPending();
}

void CWnd::RedrawWindow() {
  Invalidate();
  UpdateWindow();
  if (widget_ != nullptr) widget_->update();
}

// A null or unknown region clears the mask. The result is 1 whenever a widget exists.
int CWnd::SetWindowRgn(HRGN region, BOOL redraw) {
  if (widget_ == nullptr) return 0;
  CRgn* r = CRgn::FromHandle(region);
  if (r == nullptr) {
    widget_->clearMask();
  } else {
    widget_->setMask(r->impl().region);
  }
  if (redraw) Invalidate();
  return 1;
}

void CWnd::SetForegroundWindow() {
  if (widget_ == nullptr) return;
  QWidget* top = widget_->window();
  top->raise();
  top->activateWindow();
  detail::NoteRaised(top);
}

// Each call makes a new client DC owned by this window until ReleaseDC is called or the window is
// detached, which frees every DC still held.
CDC* CWnd::GetDC() {
  window_dcs_.push_back(std::make_unique<CClientDC>(this));
  return window_dcs_.back().get();
}

// Returns 0 for a DC that did not come from this window's GetDC.
int CWnd::ReleaseDC(CDC* dc) {
  for (auto it = window_dcs_.begin(); it != window_dcs_.end(); ++it) {
    if (it->get() == dc) {
      window_dcs_.erase(it);
      return 1;
    }
  }
  return 0;
}

// Only the pointer is stored. Host widgets do not get a Qt font here; only other widgets do.
void CWnd::SetFont(CFont* font, BOOL redraw) {
  font_ = font;
  if (widget_ != nullptr && detail::HostOf(*this) == nullptr) widget_->setFont(detail::ToQFont(font));
  if (redraw) Invalidate();
}

// With revert the built menu is dropped and nullptr is returned; otherwise the menu is built once,
// on first request.
CMenu* CWnd::GetSystemMenu(BOOL revert) {
  if (revert) {
    system_menu_.reset();
    return nullptr;
  }
  if (system_menu_ == nullptr) {
    system_menu_ = std::make_unique<CMenu>();
    system_menu_->CreatePopupMenu();
    system_menu_->AppendMenu(MF_STRING, SC_RESTORE, "Restore");
    system_menu_->AppendMenu(MF_STRING, SC_MOVE, "Move");
    system_menu_->AppendMenu(MF_STRING, SC_SIZE, "Size");
    system_menu_->AppendMenu(MF_STRING, SC_MINIMIZE, "Minimize");
    system_menu_->AppendMenu(MF_STRING, SC_MAXIMIZE, "Maximize");
    system_menu_->AppendMenu(MF_SEPARATOR, 0, nullptr);
    system_menu_->AppendMenu(MF_STRING, SC_CLOSE, "Close");
  }
  return system_menu_.get();
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  return ::MessageBox(m_hWnd, text, caption, type);
}

// ---- handle functions ----------------------------------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmd) {
  // These handle functions return FALSE for a handle that belongs to no window.
  CWnd* w = CWnd::FromHandle(hwnd);
  return w != nullptr ? w->ShowWindow(cmd) : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  CWnd* w = CWnd::FromHandle(hwnd);
  return w != nullptr ? w->EnableWindow(enable) : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  CWnd* w = CWnd::FromHandle(hwnd);
  return w != nullptr ? w->IsWindowVisible() : FALSE;
}

// When called off the GUI thread, the rectangle is copied by value and the call is reposted, so
// the handle is looked up again on the GUI thread; the return value only says whether posting
// succeeded.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!platform::ui::OnGuiThread()) {
    if (!IsWindow(hwnd)) return FALSE;
    const bool whole = rect == nullptr;
    const RECT r = whole ? RECT{} : *rect;
    return platform::ui::PostToGuiThread([hwnd, whole, r, erase] {
      ::InvalidateRect(hwnd, whole ? nullptr : &r, erase);
    }) ? TRUE : FALSE;
  }
  // Host widgets collect the area together with the erase flag; other widgets get a plain Qt
  // update of that area.
  CWnd* w = CWnd::FromHandle(hwnd);
  if (w == nullptr) return FALSE;
  QWidget* widget = detail::WndAccess::Widget(*w);
  const QRect area = rect == nullptr ? widget->rect()
                                     : QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  if (detail::HostWidget* host = detail::HostOf(*w)) {
    host->InvalidateArea(QRegion(area), erase != FALSE);
  } else {
    widget->update(area);
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  CWnd* w = CWnd::FromHandle(hwnd);
  if (w == nullptr) return FALSE;
  w->GetClientRect(rect);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  CWnd* w = CWnd::FromHandle(hwnd);
  if (w == nullptr) return FALSE;
  w->GetWindowRect(rect);
  return TRUE;
}

// An unknown handle leaves capture unchanged and returns the current holder.
HWND SetCapture(HWND hwnd) {
  const HWND old = g_capture;
  CWnd* w = CWnd::FromHandle(hwnd);
  if (w == nullptr) return old;
  g_capture = hwnd;
  // The previous holder learns of the new one through lParam; capturing the same window again
  // sends nothing.
  if (old != nullptr && old != hwnd) {
    if (CWnd* previous = CWnd::FromHandle(old)) previous->SendMessage(WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  return old;
}

// Always returns TRUE. The previous holder gets WM_CAPTURECHANGED with lParam 0.
BOOL ReleaseCapture() {
  const HWND old = g_capture;
  g_capture = nullptr;
  if (old != nullptr) {
    if (CWnd* previous = CWnd::FromHandle(old)) previous->SendMessage(WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

// The stored handle is checked first, so a window that is gone reads as no capture.
HWND GetCapture() { return IsWindow(g_capture) ? g_capture : nullptr; }

HWND GetFocus() {
  CWnd* w = CWnd::GetFocus();
  return w != nullptr ? w->m_hWnd : nullptr;
}

// These colours are fixed rather than read from any theme.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INACTIVECAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNFACE:
    default: return RGB(240, 240, 240);
  }
}

// Screen size comes from the detail layer, edges are 2, and every other index gives 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return detail::ScreenSize().width();
    case SM_CYSCREEN: return detail::ScreenSize().height();
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    default: return 0;
  }
}

QWidget* platform::ui::NativeWidget(HWND hwnd) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  return wnd != nullptr ? detail::WndAccess::Widget(*wnd) : nullptr;
}

BOOL platform::ui::CreateInNativeParent(CWnd& wnd, QWidget* parent, DWORD style, const RECT& rect,
                                        UINT id) {
  platform::ui::EnsureGui();
  detail::RequireGuiThread("CreateInNativeParent");
  // The child style is always added. The window does not get WM_CREATE through CreateEx, so it is
  // delivered below.
  if (wnd.m_hWnd != nullptr || parent == nullptr) return FALSE;
  if (!detail::WndAccess::CreateIn(wnd, parent, style | WS_CHILD, rect, id)) return FALSE;
  // Made outside any window of ours, so the window learns of its creation here; a refusal
  // takes the window down again.
  if (detail::Deliver(&wnd, WM_CREATE, 0, 0) == -1) {
    wnd.DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

namespace platform::ui::detail {
namespace {
// The observer is called on the GUI thread for every delivered message, before dispatch.
DeliveryObserver g_observer;  // window thread; the message spy of the test hooks
}  // namespace

void SetDeliveryObserver(DeliveryObserver observer) { g_observer = std::move(observer); }

// Every message that enters a window from outside passes through here, so the observer sees it
// before any handler runs.
LRESULT Deliver(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_observer) g_observer(wnd->m_hWnd, msg, wParam, lParam);
  return WndAccess::Dispatch(*wnd, msg, wParam, lParam);
}

}  // namespace platform::ui::detail
