/*
 * Implements window-style controls (static, buttons, edit, combo box, tab, progress, date/time
 * picker, tooltips) on Qt widgets. Each control's CreateWidget builds its widget. Every method
 * finds the widget again through WndAccess::Widget and a cast, and returns a neutral value when
 * the widget is missing or of another kind. Statics and buttons paint themselves on WM_PAINT
 * through a CPaintDC, and a PictureHost keeps their bitmap, icon, check and pushed state. The
 * Qt-backed controls pass mouse and key messages on to the native widget in DefWindowProc, and
 * tell the parent about changes through NotifyFromWidget or NotifyParent.
 */
#include "platform/ui/controls.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QValidator>

#include "platform/ui/detail/gdi_internal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/resources_internal.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace detail = platform::ui::detail;

namespace {

// What a static or a button shows besides its text.
class PictureHost : public detail::HostWidget {
 public:
  using HostWidget::HostWidget;
  // The bitmap and icon handles are stored as given; SetBitmap and SetIcon hand the previous one
  // back to the caller.
  HBITMAP bitmap = nullptr;
  HICON icon = nullptr;
  // A BST_ value; GetState puts it in its low bits.
  int check = BST_UNCHECKED;
  // True while the left button is held on the control with the pointer inside it.
  bool pushed = false;
};

// Null when the widget is not a PictureHost.
PictureHost* Picture(const CWnd& w) { return dynamic_cast<PictureHost*>(detail::WndAccess::Widget(w)); }

// Clears the area to see-through, so that the parent shows where the control does not paint.
void ClearArea(CWnd& wnd, const QRegion& area) {
  // Only the region being repainted is cleared, using the Clear composition mode so its pixels
  // become fully transparent.
  detail::HostWidget* host = detail::HostOf(wnd);
  if (host == nullptr) return;
  QPainter p(&host->Surface());
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  for (const QRect& r : area) p.fillRect(r, Qt::transparent);
}

// The parent's colours for a control (WM_CTLCOLOR*), applied to the context; the brush, or null.
CBrush* ParentColours(CWnd& control, CDC& dc, UINT msg) {
  CWnd* parent = control.GetParent();
  HBRUSH brush = nullptr;
  if (parent != nullptr) {
    // The parent gets the context so it can set colours on it, and its reply is taken as the brush
    // handle.
    brush = reinterpret_cast<HBRUSH>(
        parent->SendMessage(msg, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), reinterpret_cast<LPARAM>(control.m_hWnd)));
  }
  return brush != nullptr ? CBrush::FromHandle(brush) : nullptr;
}

// Selects the window's own font before drawing, so the caption uses the control's font, not the
// context's.
void DrawCaption(CWnd& wnd, CDC& dc, CRect rect, UINT format) {
  dc.SelectObject(wnd.GetFont());
  dc.DrawText(wnd.GetWindowText(), &rect, format);
}

// Each returns null when the widget is of another kind, for example TextEdit on a single-line
// edit.
QLineEdit* LineEdit(const CWnd& w) { return qobject_cast<QLineEdit*>(detail::WndAccess::Widget(w)); }
QPlainTextEdit* TextEdit(const CWnd& w) { return qobject_cast<QPlainTextEdit*>(detail::WndAccess::Widget(w)); }
QComboBox* Combo(const CWnd& w) { return qobject_cast<QComboBox*>(detail::WndAccess::Widget(w)); }
QTabBar* Tabs(const CWnd& w) { return qobject_cast<QTabBar*>(detail::WndAccess::Widget(w)); }
QProgressBar* Progress(const CWnd& w) { return qobject_cast<QProgressBar*>(detail::WndAccess::Widget(w)); }

// Refuses typing past the limit in GBK bytes; a longer paste is cut between characters.
class GbkLimit : public QValidator {
 public:
  explicit GbkLimit(QObject* parent) : QValidator(parent) {}
  int limit = 0;
  // Never answers Invalid: text that is too long is trimmed, not refused. A limit of 0 or less
  // means no limit. For example, with a limit of 4 bytes, three two-byte characters (6 bytes) are
  // cut to the first two, and the cursor is clamped to 2.
  State validate(QString& input, int& pos) const override {
    const std::string utf8 = input.toStdString();
    if (limit <= 0 || platform::win::Utf8ToGbk(utf8).size() <= static_cast<std::size_t>(limit)) return Acceptable;
    input = QString::fromStdString(
        platform::win::GbkToUtf8(platform::win::Utf8ToGbkCut(utf8, static_cast<std::size_t>(limit))));
    pos = std::min(pos, static_cast<int>(input.size()));
    return Acceptable;
  }
};

// Signals name the widget, not the object: a member object may adopt the control later.
void NotifyFromWidget(QWidget* widget, UINT code) {
  // The notice is dropped when the window no longer has this very widget.
  if (CWnd* w = detail::WindowOfWidget(widget); w != nullptr && detail::WndAccess::Widget(*w) == widget) {
    w->NotifyParentCommand(code);
  }
}

}  // namespace

// ---- static ------------------------------------------------------------------------------------

QWidget* CStatic::CreateWidget(QWidget* parent) { return new PictureHost(parent); }

// Returns the previous bitmap, or null when there is no picture host.
HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
  PictureHost* p = Picture(*this);
  if (p == nullptr) return nullptr;
  HBITMAP old = std::exchange(p->bitmap, bitmap);
  Invalidate();
  return old;
}

HBITMAP CStatic::GetBitmap() const {
  PictureHost* p = Picture(*this);
  return p != nullptr ? p->bitmap : nullptr;
}

HICON CStatic::SetIcon(HICON icon) {
  PictureHost* p = Picture(*this);
  if (p == nullptr) return nullptr;
  HICON old = std::exchange(p->icon, icon);
  Invalidate();
  return old;
}

// The invalid area is read before the paint context is made. It is cleared to transparent and then
// filled with the parent's brush when one is given. After that the control draws a bitmap, else an
// icon, else its text.
LRESULT CStatic::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return CWnd::DefWindowProc(msg, wParam, lParam);
  detail::HostWidget* host = detail::HostOf(*this);
  const QRegion area = host != nullptr ? host->InvalidArea() : QRegion();
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  ClearArea(*this, area);
  CBrush* brush = ParentColours(*this, dc, WM_CTLCOLORSTATIC);
  if (brush != nullptr && !brush->IsNull()) dc.FillRect(&client, brush);
  PictureHost* p = Picture(*this);
  const DWORD type = GetStyle() & SS_TYPEMASK;
  // A bitmap is drawn only with SS_BITMAP, at its own size. With SS_CENTERIMAGE, an 80x20 bitmap
  // in a 100x40 client is drawn at (10,10); without it, at (0,0).
  if (type == SS_BITMAP && p != nullptr && p->bitmap != nullptr) {
    CBitmap* bitmap = CBitmap::FromHandle(p->bitmap);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    memory.SelectObject(bitmap);
    const CSize size = bitmap->GetSize();
    const int x = (GetStyle() & SS_CENTERIMAGE) ? (client.Width() - size.cx) / 2 : 0;
    const int y = (GetStyle() & SS_CENTERIMAGE) ? (client.Height() - size.cy) / 2 : 0;
    dc.BitBlt(x, y, size.cx, size.cy, &memory, 0, 0, SRCCOPY);
    return 0;
  }
  if (p != nullptr && p->icon != nullptr) {
    // An icon is drawn at the top-left whatever the style.
    dc.DrawIcon(0, 0, p->icon);
    return 0;
  }
  // SS_CENTERIMAGE also centres the text vertically, but on a single line.
  const UINT align = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  DrawCaption(*this, dc, client, align | DT_WORDBREAK |
                                     ((GetStyle() & SS_CENTERIMAGE) ? (DT_VCENTER | DT_SINGLELINE) : 0));
  return 0;
}

// ---- buttons -----------------------------------------------------------------------------------

QWidget* CButton::CreateWidget(QWidget* parent) {
  // StrongFocus lets the button take focus by click and by Tab.
  auto* host = new PictureHost(parent);
  host->setFocusPolicy(Qt::StrongFocus);
  return host;
}

int CButton::GetCheck() const {
  PictureHost* p = Picture(*this);
  return p != nullptr ? p->check : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
  PictureHost* p = Picture(*this);
  if (p == nullptr || p->check == check) return;
  p->check = check;
  Invalidate();
}

UINT CButton::GetState() const {
  PictureHost* p = Picture(*this);
  if (p == nullptr) return 0;
  // For example, checked and pushed gives BST_CHECKED | 0x0004, which is 5.
  return static_cast<UINT>(p->check) | (p->pushed ? 0x0004u : 0u);
}

void CButton::SetState(BOOL pushed) {
  PictureHost* p = Picture(*this);
  if (p == nullptr || p->pushed == (pushed != FALSE)) return;
  p->pushed = pushed != FALSE;
  Invalidate();
}

void CButton::SetButtonStyle(UINT style, BOOL redraw) {
  // Only the button-type bits are replaced; the other style bits stay.
  ModifyStyle(BS_TYPEMASK, style & BS_TYPEMASK);
  if (redraw) Invalidate();
}

HBITMAP CButton::SetBitmap(HBITMAP bitmap) {
  PictureHost* p = Picture(*this);
  if (p == nullptr) return nullptr;
  HBITMAP old = std::exchange(p->bitmap, bitmap);
  Invalidate();
  return old;
}

// Draws nothing; an owner-drawn button is drawn by its parent's WM_DRAWITEM handling or by a
// subclass's override.
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CButton::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // A WM_DRAWITEM sent back to an owner-drawn button is handled by its own DrawItem and answered
  // TRUE.
  if (msg == WM_DRAWITEM && GetButtonStyle() == BS_OWNERDRAW) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(msg, wParam, lParam, result);
}

void CButton::Clicked() {
  const UINT type = GetButtonStyle();
  // Any state other than checked, including indeterminate, becomes checked.
  if (type == BS_AUTOCHECKBOX) SetCheck(GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  if (type == BS_AUTORADIOBUTTON) {
    // Radio buttons of one group: from the last WS_GROUP sibling before this one to the next.
    CWnd* parent = GetParent();
    if (parent != nullptr) {
      QWidget* pw = detail::WndAccess::Widget(*parent);
      std::vector<CButton*> group;
      bool mine = false;
      // Siblings are walked in the parent's child order. A WS_GROUP sibling other than this one
      // starts a new group, or ends the walk once this button has been passed. For example, with
      // children A(WS_GROUP) B C D(WS_GROUP), clicking C checks C and unchecks A and B.
      for (QObject* o : pw->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        CWnd* sibling = w != nullptr ? detail::WindowOfWidget(w) : nullptr;
        // Skips children whose window no longer has that widget.
        if (sibling == nullptr || detail::WndAccess::Widget(*sibling) != w) continue;
        if ((sibling->GetStyle() & WS_GROUP) && sibling != this) {
          if (mine) break;
          group.clear();
        }
        if (sibling == this) mine = true;
        auto* button = dynamic_cast<CButton*>(sibling);
        if (button != nullptr && button->GetButtonStyle() == BS_AUTORADIOBUTTON) group.push_back(button);
      }
      for (CButton* b : group) b->SetCheck(b == this ? BST_CHECKED : BST_UNCHECKED);
    } else {
      // Without a parent there is no group, so the button only checks itself.
      SetCheck(BST_CHECKED);
    }
  }
  // Sent after the check states change, so the parent's handler reads the new state.
  NotifyParentCommand(BN_CLICKED);
}

void CButton::PaintStandard() {
  detail::HostWidget* host = detail::HostOf(*this);
  if (host == nullptr) return;
  PictureHost* p = Picture(*this);
  const UINT type = GetButtonStyle();
  QPainter painter(&host->Surface());
  painter.setFont(detail::ToQFont(GetFont()));
  QStyle* style = host->style();
  QStyleOptionButton option;
  option.initFrom(host);
  option.rect = host->rect();
  // "&&" becomes a literal "&" and a single "&" is dropped, so "Save && &Quit" shows as "Save &
  // Quit".
  option.text = QString::fromStdString(GetWindowText()).replace("&&", "\x01").remove('&').replace("\x01", "&");
  if (p->pushed) option.state |= QStyle::State_Sunken;
  option.state |= p->check == BST_CHECKED ? QStyle::State_On : QStyle::State_Off;
  // Only the button's own state counts: a button whose owner is disabled under a modal dialog
  // looks as it did, as the window system draws it.
  if (IsWindowEnabled()) {
    option.state |= QStyle::State_Enabled;
    if (option.palette.currentColorGroup() == QPalette::Disabled) option.palette.setCurrentColorGroup(QPalette::Active);
  } else {
    option.state &= ~QStyle::State_Enabled;
  }
  // The group box frame starts half a line down. The strip behind the caption is filled with the
  // button-face colour so the frame line does not run through the text.
  if (type == BS_GROUPBOX) {
    painter.setPen(QColor(160, 160, 160));
    const int top = painter.fontMetrics().height() / 2;
    painter.drawRect(QRect(0, top, host->width() - 1, host->height() - top - 1));
    painter.fillRect(QRect(6, 0, painter.fontMetrics().horizontalAdvance(option.text) + 4,
                           painter.fontMetrics().height()), detail::ToQColor(GetSysColor(COLOR_BTNFACE)));
    painter.setPen(Qt::black);
    painter.drawText(QPoint(8, painter.fontMetrics().ascent()), option.text);
    return;
  }
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
    style->drawControl(QStyle::CE_CheckBox, &option, &painter, host);
  } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
    style->drawControl(QStyle::CE_RadioButton, &option, &painter, host);
  } else {
    // Every type that is not a check box or radio button is drawn as a push button, and
    // BS_DEFPUSHBUTTON adds the default-button look.
    if (type == BS_DEFPUSHBUTTON) option.features |= QStyleOptionButton::DefaultButton;
    style->drawControl(QStyle::CE_PushButton, &option, &painter, host);
  }
}

LRESULT CButton::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  PictureHost* p = Picture(*this);
  const CPoint point(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  switch (msg) {
    case WM_PAINT: {
      detail::HostWidget* host = detail::HostOf(*this);
      const QRegion area = host != nullptr ? host->InvalidArea() : QRegion();
      CPaintDC dc(this);
      ClearArea(*this, area);
      // An owner-drawn button builds the DRAWITEMSTRUCT and sends it to its parent; it calls
      // DrawItem directly only when it has no parent.
      if (GetButtonStyle() == BS_OWNERDRAW) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID());
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (p != nullptr && p->pushed ? ODS_SELECTED : 0) |
                         (CWnd::GetFocus() == this ? ODS_FOCUS : 0) | (IsWindowEnabled() ? 0 : ODS_DISABLED);
        item.hwndItem = m_hWnd;
        item.hDC = dc.GetSafeHdc();
        GetClientRect(&item.rcItem);
        if (CWnd* parent = GetParent()) {
          parent->SendMessage(WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        } else {
          DrawItem(&item);
        }
      } else {
        PaintStandard();
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A press captures the mouse, shows the button pushed and takes the focus; group boxes
      // ignore presses.
      if (p == nullptr || GetButtonStyle() == BS_GROUPBOX) return 0;
      SetCapture();
      p->pushed = true;
      SetFocus();
      Invalidate(FALSE);
      return 0;
    case WM_MOUSEMOVE:
      // While the mouse is captured, the pushed look follows whether the pointer is inside the
      // button.
      if (p != nullptr && CWnd::GetCapture() == this) {
        CRect client;
        GetClientRect(&client);
        const bool inside = client.PtInRect(point) != 0;
        if (p->pushed != inside) {
          p->pushed = inside;
          Invalidate(FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (p != nullptr && CWnd::GetCapture() == this) {
        // A release counts as a click only if the pointer was still inside. Capture is released
        // and the repaint requested before Clicked runs.
        const bool click = p->pushed;
        p->pushed = false;
        ReleaseCapture();
        Invalidate(FALSE);
        if (click) Clicked();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Losing the capture some other way clears the pushed look without a click.
      if (p != nullptr && p->pushed) {
        p->pushed = false;
        Invalidate(FALSE);
      }
      return 0;
    case WM_KEYUP:
      // Releasing Space clicks; pressing it shows no pushed look.
      if (wParam == VK_SPACE) Clicked();
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focus look is part of the button's picture (an owner-drawn button's ODS_FOCUS).
      Invalidate(FALSE);
      return CWnd::DefWindowProc(msg, wParam, lParam);
    default:
      return CWnd::DefWindowProc(msg, wParam, lParam);
  }
}

// Only the ids are kept; the result depends only on whether the up bitmap loads, and the other
// pictures are loaded when drawn.
BOOL CBitmapButton::LoadBitmaps(UINT up, UINT down, UINT focus, UINT disabled) {
  up_ = up;
  down_ = down;
  focus_ = focus;
  disabled_ = disabled;
  CBitmap probe;
  return probe.LoadBitmap(up) ? TRUE : FALSE;
}

// Forces owner-draw, so painting goes through DrawItem.
void CBitmapButton::PreSubclassWindow() { ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW); }

// The top-left corner stays where it is, converted into the parent's client coordinates, and the
// size becomes that of the up bitmap.
void CBitmapButton::SizeToContent() {
  CBitmap bitmap;
  if (!bitmap.LoadBitmap(up_)) return;
  CRect r;
  GetWindowRect(&r);
  if (CWnd* parent = GetParent()) parent->ScreenToClient(&r);
  MoveWindow(r.left, r.top, bitmap.GetSize().cx, bitmap.GetSize().cy);
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT item) {
  UINT id = up_;
  // The order of preference is pressed, then focused, then disabled, then up. A state without a
  // picture (id 0) falls through to the next, so a focused and disabled button with a focus
  // picture shows the focus picture.
  if ((item->itemState & ODS_SELECTED) && down_ != 0) id = down_;
  else if ((item->itemState & ODS_FOCUS) && focus_ != 0) id = focus_;
  else if ((item->itemState & ODS_DISABLED) && disabled_ != 0) id = disabled_;
  CBitmap bitmap;
  if (!bitmap.LoadBitmap(id)) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  memory.SelectObject(&bitmap);
  // The bitmap is drawn at its own size at the item's top-left, not stretched.
  dc->BitBlt(item->rcItem.left, item->rcItem.top, bitmap.GetSize().cx, bitmap.GetSize().cy, &memory, 0, 0, SRCCOPY);
}

// ---- edit --------------------------------------------------------------------------------------

QWidget* CEdit::CreateWidget(QWidget* parent) {
  // A multi-line edit has no byte limit. A single-line edit always gets a GbkLimit, which limits
  // nothing until LimitText sets it.
  if (GetStyle() & ES_MULTILINE) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly((GetStyle() & ES_READONLY) != 0);
    // EN_CHANGE is sent on every text change, including text set by code.
    QObject::connect(edit, &QPlainTextEdit::textChanged, [edit] { NotifyFromWidget(edit, EN_CHANGE); });
    return edit;
  }
  auto* edit = new QLineEdit(parent);
  if (GetStyle() & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
  edit->setReadOnly((GetStyle() & ES_READONLY) != 0);
  if (GetStyle() & ES_CENTER) edit->setAlignment(Qt::AlignHCenter);
  edit->setValidator(new GbkLimit(edit));
  QObject::connect(edit, &QLineEdit::textChanged, [edit] { NotifyFromWidget(edit, EN_CHANGE); });
  return edit;
}

void CEdit::SetWindowText(const std::string& text) {
  const QString t = QString::fromStdString(text);
  if (QLineEdit* e = LineEdit(*this)) {
    // Setting the text is not typing: the limit does not apply.
    const QValidator* v = e->validator();
    // The validator is taken off around setText, so text longer than the limit is kept whole.
    e->setValidator(nullptr);
    e->setText(t);
    e->setValidator(v);
  } else if (QPlainTextEdit* m = TextEdit(*this)) {
    m->setPlainText(t);
  }
}

std::string CEdit::GetWindowText() const {
  if (QLineEdit* e = LineEdit(*this)) return e->text().toStdString();
  if (QPlainTextEdit* m = TextEdit(*this)) return m->toPlainText().toStdString();
  return {};
}

void CEdit::LimitText(UINT bytes) {
  QLineEdit* e = LineEdit(*this);
  if (e == nullptr) return;
  // Only a single-line edit has a limit; 0 removes it, since the validator treats 0 or less as no
  // limit.
  auto* limit = const_cast<GbkLimit*>(dynamic_cast<const GbkLimit*>(e->validator()));
  if (limit != nullptr) limit->limit = static_cast<int>(bytes);
}

UINT CEdit::GetLimitText() const {
  QLineEdit* e = LineEdit(*this);
  const auto* limit = e != nullptr ? dynamic_cast<const GbkLimit*>(e->validator()) : nullptr;
  // Without a limit the value reported is 0x7FFFFFFE.
  return limit != nullptr && limit->limit > 0 ? static_cast<UINT>(limit->limit) : 0x7FFFFFFE;
}

void CEdit::SetSel(int start, int end, BOOL) {
  if (QLineEdit* e = LineEdit(*this)) {
    const int length = static_cast<int>(e->text().size());
    // A negative start clears the selection. A negative or too large end means the end of the
    // text, so SetSel(1, -1) on "hello" selects "ello". Multi-line edits are left as they are.
    if (start < 0) {
      e->deselect();
      return;
    }
    if (end < 0 || end > length) end = length;
    e->setSelection(start, end - start);
  }
}

void CEdit::GetSel(int& start, int& end) const {
  start = end = 0;
  if (QLineEdit* e = LineEdit(*this)) {
    // Without a selection both ends are the cursor position; a multi-line edit reports 0, 0.
    if (e->hasSelectedText()) {
      start = e->selectionStart();
      end = e->selectionEnd();
    } else {
      start = end = e->cursorPosition();
    }
  }
}

void CEdit::ReplaceSel(const std::string& text, BOOL) {
  // Both widgets replace the selected text, or insert at the cursor when nothing is selected.
  if (QLineEdit* e = LineEdit(*this)) e->insert(QString::fromStdString(text));
  if (QPlainTextEdit* m = TextEdit(*this)) m->insertPlainText(QString::fromStdString(text));
}

BOOL CEdit::SetReadOnly(BOOL readOnly) {
  if (QLineEdit* e = LineEdit(*this)) e->setReadOnly(readOnly != FALSE);
  if (QPlainTextEdit* m = TextEdit(*this)) m->setReadOnly(readOnly != FALSE);
  // The ES_READONLY style bit is kept in step, so GetStyle reports the new state.
  ModifyStyle(readOnly ? 0 : ES_READONLY, readOnly ? ES_READONLY : 0);
  return TRUE;
}

void CEdit::SetPasswordChar(char ch) {
  // Any nonzero character switches to Qt's password echo; the character itself is not shown.
  if (QLineEdit* e = LineEdit(*this)) e->setEchoMode(ch != 0 ? QLineEdit::Password : QLineEdit::Normal);
}

LRESULT CEdit::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = detail::WndAccess::Widget(*this);
  if (QPlainTextEdit* m = TextEdit(*this)) widget = m->viewport();
  // Mouse messages and key up/down go to the native widget. For a multi-line edit the mouse goes
  // to its viewport and the keys go to the edit itself.
  if ((msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL) || msg == WM_KEYDOWN || msg == WM_KEYUP) {
    detail::ForwardInputToNative(*this, msg == WM_KEYDOWN || msg == WM_KEYUP ? detail::WndAccess::Widget(*this) : widget,
                                 msg, wParam, lParam);
    return 0;
  }
  return CWnd::DefWindowProc(msg, wParam, lParam);
}

// ---- combo box ---------------------------------------------------------------------------------

QWidget* CComboBox::CreateWidget(QWidget* parent) {
  auto* combo = new QComboBox(parent);
  // Only CBS_DROPDOWN in the low two style bits makes the combo box editable.
  combo->setEditable((GetStyle() & 0x3) == CBS_DROPDOWN);
  // CBN_SELCHANGE is sent on `activated`, that is when the user picks an item, not on SetCurSel.
  QObject::connect(combo, &QComboBox::activated, [combo](int) { NotifyFromWidget(combo, CBN_SELCHANGE); });
  if (combo->lineEdit() != nullptr) detail::InstallInputRouting(combo->lineEdit());
  return combo;
}

int CComboBox::AddString(const std::string& text) {
  QComboBox* c = Combo(*this);
  if (c == nullptr) return CB_ERR;
  c->addItem(QString::fromStdString(text));
  // Qt makes the first item of a non-editable combo box current; it is reset so nothing is
  // selected until code or the user chooses.
  if (c->count() == 1 && !c->isEditable()) c->setCurrentIndex(-1);
  return c->count() - 1;
}

int CComboBox::InsertString(int index, const std::string& text) {
  QComboBox* c = Combo(*this);
  if (c == nullptr) return CB_ERR;
  // An index below 0 or past the end appends. A combo box with no selection keeps none after the
  // insert.
  const int at = index < 0 || index > c->count() ? c->count() : index;
  const int current = c->currentIndex();
  c->insertItem(at, QString::fromStdString(text));
  if (current < 0) c->setCurrentIndex(-1);
  return at;
}

int CComboBox::DeleteString(UINT index) {
  QComboBox* c = Combo(*this);
  if (c == nullptr || static_cast<int>(index) >= c->count()) return CB_ERR;
  c->removeItem(static_cast<int>(index));
  // Returns the number of items left.
  return c->count();
}

void CComboBox::ResetContent() {
  if (QComboBox* c = Combo(*this)) c->clear();
}

int CComboBox::GetCount() const {
  QComboBox* c = Combo(*this);
  return c != nullptr ? c->count() : CB_ERR;
}

int CComboBox::GetCurSel() const {
  QComboBox* c = Combo(*this);
  return c != nullptr && c->currentIndex() >= 0 ? c->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index) {
  QComboBox* c = Combo(*this);
  if (c == nullptr) return CB_ERR;
  if (index < 0 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return CB_ERR;
  }
  c->setCurrentIndex(index);
  return index;
}

int CComboBox::GetLBText(int index, std::string& text) const {
  QComboBox* c = Combo(*this);
  if (c == nullptr || index < 0 || index >= c->count()) return CB_ERR;
  text = c->itemText(index).toStdString();
  // Returns the length in bytes of the UTF-8 text.
  return static_cast<int>(text.size());
}

std::string CComboBox::GetLBText(int index) const {
  std::string text;
  GetLBText(index, text);
  return text;
}

int CComboBox::GetLBTextLen(int index) const {
  std::string text;
  return GetLBText(index, text);
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
  QComboBox* c = Combo(*this);
  if (c == nullptr || index < 0 || index >= c->count()) return CB_ERR;
  c->setItemData(index, QVariant::fromValue<qulonglong>(data));
  return 0;
}

DWORD_PTR CComboBox::GetItemData(int index) const {
  QComboBox* c = Combo(*this);
  // For a bad index the data returned is CB_ERR cast to DWORD_PTR.
  if (c == nullptr || index < 0 || index >= c->count()) return static_cast<DWORD_PTR>(CB_ERR);
  return static_cast<DWORD_PTR>(c->itemData(index).toULongLong());
}

int CComboBox::FindStringExact(int start, const std::string& text) const {
  QComboBox* c = Combo(*this);
  if (c == nullptr) return CB_ERR;
  const QString t = QString::fromStdString(text);
  // The search starts after `start` and wraps around, comparing whole texts case-insensitively.
  // With 5 items and start 3 it tries 4, 0, 1, 2, 3; start -1 begins at 0. An empty list gives
  // CB_ERR.
  for (int k = 1; k <= c->count(); ++k) {
    const int i = (start + k) % c->count();
    if (c->itemText(i).compare(t, Qt::CaseInsensitive) == 0) return i;
  }
  return CB_ERR;
}

int CComboBox::SelectString(int start, const std::string& prefix) {
  QComboBox* c = Combo(*this);
  if (c == nullptr) return CB_ERR;
  const QString p = QString::fromStdString(prefix);
  for (int k = 1; k <= c->count(); ++k) {
    const int i = (start + k) % c->count();
    // Same order as FindStringExact, but matches a case-insensitive prefix and selects the item it
    // finds.
    if (c->itemText(i).startsWith(p, Qt::CaseInsensitive)) return SetCurSel(i);
  }
  return CB_ERR;
}

void CComboBox::SetWindowText(const std::string& text) {
  QComboBox* c = Combo(*this);
  // Ignored for a non-editable combo box.
  if (c != nullptr && c->isEditable()) c->setEditText(QString::fromStdString(text));
}

std::string CComboBox::GetWindowText() const {
  QComboBox* c = Combo(*this);
  return c != nullptr ? c->currentText().toStdString() : std::string();
}

LRESULT CComboBox::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if ((msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL) || msg == WM_KEYDOWN || msg == WM_KEYUP) {
    QComboBox* c = Combo(*this);
    QWidget* target = c;
    // Keys go to the line edit of an editable combo box, mouse messages to the combo box itself.
    if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && c != nullptr && c->lineEdit() != nullptr) target = c->lineEdit();
    detail::ForwardInputToNative(*this, target, msg, wParam, lParam);
    return 0;
  }
  return CWnd::DefWindowProc(msg, wParam, lParam);
}

// ---- tab control -------------------------------------------------------------------------------

QWidget* CTabCtrl::CreateWidget(QWidget* parent) {
  auto* tabs = new QTabBar(parent);
  // Tabs are sized to their text, not stretched across the bar.
  tabs->setExpanding(false);
  tabs->setDrawBase(true);
  return tabs;
}

int CTabCtrl::InsertItem(int index, const std::string& text) {
  QTabBar* t = Tabs(*this);
  if (t == nullptr) return -1;
  // Signals are blocked, so changes made by code raise no Qt selection signals; the returned index
  // is the one Qt assigned.
  const QSignalBlocker quiet(t);
  return t->insertTab(index, QString::fromStdString(text));
}

BOOL CTabCtrl::DeleteItem(int index) {
  QTabBar* t = Tabs(*this);
  if (t == nullptr || index < 0 || index >= t->count()) return FALSE;
  const QSignalBlocker quiet(t);
  t->removeTab(index);
  return TRUE;
}

BOOL CTabCtrl::DeleteAllItems() {
  QTabBar* t = Tabs(*this);
  if (t == nullptr) return FALSE;
  const QSignalBlocker quiet(t);
  while (t->count() > 0) t->removeTab(0);
  return TRUE;
}

int CTabCtrl::GetItemCount() const {
  QTabBar* t = Tabs(*this);
  return t != nullptr ? t->count() : 0;
}

int CTabCtrl::GetCurSel() const {
  QTabBar* t = Tabs(*this);
  return t != nullptr ? t->currentIndex() : -1;
}

// Returns the previous selection, or -1 for a bad index; no TCN_ notice is sent.
int CTabCtrl::SetCurSel(int index) {
  QTabBar* t = Tabs(*this);
  if (t == nullptr || index < 0 || index >= t->count()) return -1;
  const int old = t->currentIndex();
  const QSignalBlocker quiet(t);
  t->setCurrentIndex(index);
  return old;
}

BOOL CTabCtrl::GetItemRect(int index, LPRECT rect) const {
  QTabBar* t = Tabs(*this);
  if (t == nullptr || index < 0 || index >= t->count()) return FALSE;
  const QRect r = t->tabRect(index);
  *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return TRUE;
}

std::string CTabCtrl::GetItemText(int index) const {
  QTabBar* t = Tabs(*this);
  return t != nullptr ? t->tabText(index).toStdString() : std::string();
}

LRESULT CTabCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_LBUTTONDOWN) {
    QTabBar* t = Tabs(*this);
    const int hit = t != nullptr ? t->tabAt(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) : -1;
    // A click on empty space or on the current tab does nothing. Other mouse and key input is not
    // handled here.
    if (hit < 0 || hit == t->currentIndex()) return 0;
    NMHDR changing{};
    changing.code = TCN_SELCHANGING;
    // TCN_SELCHANGING goes out before the change and TCN_SELCHANGE after it.
    if (NotifyParent(&changing) != 0) return 0;  // the parent refused the change
    SetCurSel(hit);
    NMHDR changed{};
    changed.code = TCN_SELCHANGE;
    NotifyParent(&changed);
    return 0;
  }
  return CWnd::DefWindowProc(msg, wParam, lParam);
}

// ---- progress ----------------------------------------------------------------------------------

QWidget* CProgressCtrl::CreateWidget(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  // Starts at 0 in a range of 0 to 100, with no percentage text.
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  if (QProgressBar* b = Progress(*this)) b->setRange(lower, upper);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
  QProgressBar* b = Progress(*this);
  lower = b != nullptr ? b->minimum() : 0;
  upper = b != nullptr ? b->maximum() : 0;
}

int CProgressCtrl::SetPos(int pos) {
  QProgressBar* b = Progress(*this);
  if (b == nullptr) return 0;
  const int old = b->value();
  // Values outside the range are clamped; the previous position is returned.
  b->setValue(std::clamp(pos, b->minimum(), b->maximum()));
  return old;
}

int CProgressCtrl::GetPos() const {
  QProgressBar* b = Progress(*this);
  return b != nullptr ? b->value() : 0;
}

int CProgressCtrl::OffsetPos(int delta) { return SetPos(GetPos() + delta); }
// Returns the previous step.
int CProgressCtrl::SetStep(int step) { return std::exchange(step_, step); }

int CProgressCtrl::StepIt() {
  QProgressBar* b = Progress(*this);
  if (b == nullptr) return 0;
  // Stepping past the end wraps to the start, as the control does.
  int next = b->value() + step_;
  // For example, in the range 0 to 100 with value 95 and step 10, the sum 105 wraps to 5.
  if (next > b->maximum()) next = b->minimum() + (next - b->maximum());
  return SetPos(next);
}

// ---- date and time picker ---------------------------------------------------------------------

namespace {
QDateTimeEdit* DateTimeEdit(const CWnd& w) {
  return qobject_cast<QDateTimeEdit*>(detail::WndAccess::Widget(w));
}
}  // namespace

QWidget* CDateTimeCtrl::CreateWidget(QWidget* parent) {
  auto* edit = new QDateTimeEdit(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), parent);
  // DTS_TIMEFORMAT shows hours, minutes and seconds. Otherwise a date is shown, with a drop-down
  // calendar unless DTS_UPDOWN is set.
  const bool time = (GetStyle() & DTS_TIMEFORMAT) == DTS_TIMEFORMAT;
  edit->setDisplayFormat(time ? "HH:mm:ss" : "yyyy-MM-dd");
  edit->setCalendarPopup(!time && (GetStyle() & DTS_UPDOWN) == 0);
  // A field stepped past its end starts again at its beginning (23 -> 00, the 30th of November
  // -> the 1st), the other fields staying as they are.
  edit->setWrapping(true);
  // The window system hands a click on the text to the edit line inside, not to the picker: it
  // goes through this window's input too, so that it selects the field under it.
  detail::InstallInputRouting(edit->findChild<QLineEdit*>());
  return edit;
}

BOOL CDateTimeCtrl::GetTime(platform::win::SystemTime& time) const {
  QDateTimeEdit* e = DateTimeEdit(*this);
  if (e == nullptr) return FALSE;
  const QDateTime value = e->dateTime();
  time = {};
  time.year = static_cast<std::uint16_t>(value.date().year());
  time.month = static_cast<std::uint16_t>(value.date().month());
  time.day = static_cast<std::uint16_t>(value.date().day());
  // Qt counts Monday as 1 and Sunday as 7; the % 7 turns Sunday into 0 and leaves Monday to
  // Saturday as 1 to 6.
  time.day_of_week = static_cast<std::uint16_t>(value.date().dayOfWeek() % 7);
  time.hour = static_cast<std::uint16_t>(value.time().hour());
  time.minute = static_cast<std::uint16_t>(value.time().minute());
  time.second = static_cast<std::uint16_t>(value.time().second());
  return TRUE;
}

std::string CDateTimeCtrl::GetWindowText() const {
  QDateTimeEdit* e = DateTimeEdit(*this);
  return e != nullptr ? e->text().toStdString() : std::string();
}

// The drop-down calendar is a popup window of its own: while it is open it takes the keys and
// the clicks on it, as the control's month calendar does.
LRESULT CDateTimeCtrl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  QDateTimeEdit* e = DateTimeEdit(*this);
  const bool key = msg == WM_KEYDOWN || msg == WM_KEYUP;
  if (e == nullptr || !(key || (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL))) {
    return CWnd::DefWindowProc(msg, wParam, lParam);
  }
  QWidget* popup = QApplication::activePopupWidget();
  // Only a popup whose parent is this picker counts as its own.
  if (popup != nullptr && popup->parentWidget() != e) popup = nullptr;
  QWidget* target = e;
  if (key) {
    // Keys go to the focused widget of an open popup, or to the popup itself.
    if (popup != nullptr) target = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
  } else if (msg != WM_MOUSEWHEEL) {
    // Mouse messages other than the wheel go to the child under the pointer, looked up in the
    // popup when the pointer is over it. The wheel always goes to the picker.
    const QPoint global = e->mapToGlobal(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
    QWidget* area = popup != nullptr && popup->geometry().contains(global) ? popup : e;
    QWidget* hit = area->childAt(area->mapFromGlobal(global));
    target = hit != nullptr ? hit : area;
  }
  // A click takes the focus and selects the field under it, so that typing replaces the field.
  // The pointer moved with the button held goes to the picker, not to its text: it selects no
  // text, so the field pressed on stays whole, and a held spin button sees it leave. A press on
  // the spin buttons holds the mouse until the button goes up, wherever the pointer is then, so
  // that they stop stepping.
  const bool held = msg == WM_MOUSEMOVE && (wParam & MK_LBUTTON) != 0;
  // A release counts as buttonUp only while this window holds the capture.
  const bool buttonUp = msg == WM_LBUTTONUP && ::GetCapture() == m_hWnd;
  if ((held && e->isAncestorOf(target)) || buttonUp) target = e;
  const bool press = msg == WM_LBUTTONDOWN && (target == e || e->isAncestorOf(target));
  if (press && !e->hasFocus()) SetFocus();
  detail::ForwardInputToNative(*this, target, msg, wParam, lParam);
  // The section is selected after the press has been forwarded, so it is the section under the
  // click.
  if (press) e->setSelectedSection(e->currentSection());
  // The capture is taken only when the press landed on the picker itself and opened no popup.
  if (press && target == e && QApplication::activePopupWidget() == nullptr) SetCapture();
  if (buttonUp) ::ReleaseCapture();
  return 0;
}

BOOL CDateTimeCtrl::SetTime(const platform::win::SystemTime& time) {
  QDateTimeEdit* e = DateTimeEdit(*this);
  const QDate date(time.year, time.month, time.day);
  const QTime clock(time.hour, time.minute, time.second);
  // An invalid date or time, such as the 30th of February, returns FALSE and leaves the value as
  // it was.
  if (e == nullptr || !date.isValid() || !clock.isValid()) return FALSE;
  e->setDateTime(QDateTime(date, clock));
  return TRUE;
}

// ---- tooltips ----------------------------------------------------------------------------------

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD) {
  // The control is a 1x1 popup. The tips themselves are shown through each tool widget's own Qt
  // tooltip.
  return CreateEx(0, nullptr, WS_POPUP, RECT{0, 0, 1, 1}, parent, 0);
}

BOOL CToolTipCtrl::AddTool(CWnd* tool, const std::string& text, LPCRECT, UINT_PTR) {
  if (tool == nullptr || tool->m_hWnd == nullptr) return FALSE;
  // Texts are keyed by the tool's handle, so adding the same tool again replaces its text.
  tools_[tool->m_hWnd] = text;
  Apply(tool->m_hWnd);
  return TRUE;
}

BOOL CToolTipCtrl::AddTool(CWnd* tool, UINT stringId, LPCRECT rect, UINT_PTR id) {
  return AddTool(tool, LoadString(stringId), rect, id);
}

void CToolTipCtrl::UpdateTipText(const std::string& text, CWnd* tool, UINT_PTR) {
  // Only tools already added are updated.
  if (tool == nullptr || tools_.count(tool->m_hWnd) == 0) return;
  tools_[tool->m_hWnd] = text;
  Apply(tool->m_hWnd);
}

void CToolTipCtrl::DelTool(CWnd* tool, UINT_PTR) {
  if (tool == nullptr) return;
  tools_.erase(tool->m_hWnd);
  // The widget's tooltip is cleared even when the tool was never added.
  if (CWnd* w = CWnd::FromHandle(tool->m_hWnd)) detail::WndAccess::Widget(*w)->setToolTip(QString());
}

void CToolTipCtrl::Activate(BOOL active) {
  // Turning tips off clears the widgets' tooltips but keeps the texts, so Activate(TRUE) shows
  // them again.
  active_ = active != FALSE;
  for (const auto& [hwnd, text] : tools_) Apply(hwnd);
}

std::string CToolTipCtrl::GetToolText(CWnd* tool) const {
  if (tool == nullptr) return {};
  auto it = tools_.find(tool->m_hWnd);
  return it == tools_.end() ? std::string() : it->second;
}

void CToolTipCtrl::Apply(HWND tool) {
  CWnd* w = CWnd::FromHandle(tool);
  // A handle that no longer maps to a window is skipped.
  if (w == nullptr) return;
  detail::WndAccess::Widget(*w)->setToolTip(active_ ? QString::fromStdString(tools_[tool]) : QString());
}
