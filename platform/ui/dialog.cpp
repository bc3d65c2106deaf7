/*
 * Builds dialogs from the registered templates and runs them either modally or modelessly.
 * CreateFromTemplate makes the window hidden and adds one child per control template, choosing
 * each control's class and style by its kind. It then centres a top-level dialog, sends
 * WM_INITDIALOG, and gives focus to the first control when OnInitDialog asks for it. DoModal
 * checks the end signal and the test script, disables the owner, shows the dialog and runs a
 * nested QEventLoop until EndDialog exits it. It then re-enables the owner and destroys the
 * window. HandleDialogKey, OnCommand and DefWindowProc turn Return, Escape, Tab and closing into
 * commands, and IDOK and IDCANCEL reach OnOK and OnCancel.
 */
#include "platform/ui/dialog.h"

#include <QEventLoop>
#include <QWidget>

#include "platform/ui/app.h"
#include "platform/ui/controls.h"
#include "platform/ui/end_signal.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/detail/script.h"
#include "platform/ui/gdi.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_ctrl.h"

namespace detail = platform::ui::detail;
using platform::ui::ControlKind;

namespace {

// Goes in the high word of GetDefID's result; the low word carries the button id.
constexpr DWORD DC_HASDEFID = 0x534B;

// The five button kinds all get CButton and differ only by the style KindStyle gives them; Custom
// and any value not listed get a plain CWnd.
std::unique_ptr<CWnd> MakeControl(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static:
    case ControlKind::Picture: return std::make_unique<CStatic>();
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox: return std::make_unique<CButton>();
    case ControlKind::Edit: return std::make_unique<CEdit>();
    case ControlKind::ComboBox: return std::make_unique<CComboBox>();
    case ControlKind::TreeView: return std::make_unique<CTreeCtrl>();
    case ControlKind::ListView: return std::make_unique<CListCtrl>();
    case ControlKind::TabControl: return std::make_unique<CTabCtrl>();
    case ControlKind::Progress: return std::make_unique<CProgressCtrl>();
    case ControlKind::DateTimePicker: return std::make_unique<CDateTimeCtrl>();
    case ControlKind::Custom: return std::make_unique<CWnd>();
  }
  return std::make_unique<CWnd>();
}

// Picture, DefPushButton and GroupBox replace whatever type bits the template gave. CheckBox and
// RadioButton add their auto type only when the template set none; for example, a CheckBox with
// zero BS_TYPEMASK bits becomes BS_AUTOCHECKBOX.
DWORD KindStyle(ControlKind kind, DWORD style) {
  switch (kind) {
    case ControlKind::Picture: return (style & ~SS_TYPEMASK) | SS_BITMAP;
    case ControlKind::DefPushButton: return (style & ~BS_TYPEMASK) | BS_DEFPUSHBUTTON;
    case ControlKind::CheckBox: return (style & BS_TYPEMASK) ? style : (style | BS_AUTOCHECKBOX);
    case ControlKind::RadioButton: return (style & BS_TYPEMASK) ? style : (style | BS_AUTORADIOBUTTON);
    case ControlKind::GroupBox: return (style & ~BS_TYPEMASK) | BS_GROUPBOX;
    default: return style;
  }
}

}  // namespace

// Binds once: a control that already has a window is left alone, so repeated UpdateData calls
// don't subclass it again.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd == nullptr) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// UpdateData's argument picks the direction: saving reads the control into value, loading writes
// value into the control.
void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  if (dx->m_bSaveAndValidate) {
    value = dx->m_pDlgWnd->GetDlgItemText(id);
  } else {
    dx->m_pDlgWnd->SetDlgItemText(id, value);
  }
}

// The same save/load choice, with the int cast to UINT on the way in and back to int on the way
// out.
void DDX_Text(CDataExchange* dx, int id, int& value) {
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(dx->m_pDlgWnd->GetDlgItemInt(id));
  } else {
    dx->m_pDlgWnd->SetDlgItemInt(id, static_cast<UINT>(value));
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(dx->m_pDlgWnd->IsDlgButtonChecked(id));
  } else {
    dx->m_pDlgWnd->CheckDlgButton(id, static_cast<UINT>(value));
  }
}

// Only CButton children are affected; a missing id or a control of another kind is ignored.
void CWnd::CheckDlgButton(int id, UINT check) {
  if (auto* button = dynamic_cast<CButton*>(GetDlgItem(id))) button->SetCheck(static_cast<int>(check));
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  auto* button = dynamic_cast<CButton*>(GetDlgItem(id));
  // A missing or non-button control reads as 0, unchecked.
  return button != nullptr ? static_cast<UINT>(button->GetCheck()) : 0;
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : CWnd(platform::ui::WndKind::Dialog), template_id_(templateId), parent_(parent) {}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(CWnd* parent) {
  const platform::ui::DialogTemplate* t = platform::ui::FindDialog(template_id_);
  if (t == nullptr) return FALSE;
  const bool child = (t->style & WS_CHILD) != 0;
  // Made without WS_VISIBLE so the dialog stays hidden while it is filled and centred; DoModal or
  // Create shows it afterwards.
  if (!CreateEx(0, t->caption, t->style & ~WS_VISIBLE, RECT{0, 0, t->size.cx, t->size.cy}, parent, 0)) {
    return FALSE;
  }
  for (const platform::ui::ControlTemplate& c : t->controls) {
    std::unique_ptr<CWnd> control = MakeControl(c.kind);
    const DWORD style = KindStyle(c.kind, c.style) | WS_CHILD | WS_VISIBLE;
    const bool picture = c.kind == ControlKind::Picture;
    // A picture gets no window text, because its text is a bitmap id. A control that fails to
    // create is dropped, and the remaining ones are still made.
    if (!control->CreateEx(0, picture ? nullptr : c.text, style, c.rect, this, c.id)) continue;
    if (picture && c.text != nullptr) {
      // A picture's text names the bitmap id.
      auto bitmap = std::make_unique<CBitmap>();
      // The text is parsed as a decimal id, and non-numeric text gives 0. Only a bitmap that loads
      // is kept in pictures_, which holds it for the dialog's lifetime.
      if (bitmap->LoadBitmap(static_cast<UINT>(std::strtoul(c.text, nullptr, 10)))) {
        static_cast<CStatic*>(control.get())->SetBitmap(*bitmap);
        pictures_.push_back(std::move(bitmap));
      }
    }
    // Only the first DefPushButton becomes the default, and only if SetDefID has not set one
    // already.
    if (c.kind == ControlKind::DefPushButton && def_id_ == 0) def_id_ = c.id;
    // From here on the dialog's child list owns the control object.
    detail::WndAccess::DefaultChildren(*this).push_back(std::move(control));
  }
  // Only top-level dialogs are centred, over the parent's top-level window; with no parent,
  // CenterWindow gets null.
  if (!child) CenterWindow(parent != nullptr ? parent->GetTopLevelParent() : nullptr);
  // The local copy of the shared flag stays readable even if WM_INITDIALOG's handler deletes this
  // dialog; every later member access checks it first.
  auto alive = alive_;
  // Focus goes to the first control in template order that is enabled and not static. This happens
  // only when OnInitDialog returned nonzero and the dialog still exists afterwards.
  if (SendMessage(WM_INITDIALOG, 0, 0) != 0 && *alive && m_hWnd != nullptr) {
    for (const auto& c : t->controls) {
      CWnd* control = GetDlgItem(static_cast<int>(c.id));
      if (control != nullptr && control->Kind() != platform::ui::WndKind::Static && control->IsWindowEnabled()) {
        control->SetFocus();
        break;
      }
    }
  }
  // FALSE as well when initialization destroyed the window or deleted the dialog.
  return *alive && m_hWnd != nullptr ? TRUE : FALSE;
}

INT_PTR CDialog::DoModal() {
  platform::ui::EnsureGui();
  detail::RequireGuiThread("CDialog::DoModal");
  // A program told to end shows nothing more: the dialog is dismissed before it is made.
  if (platform::ui::ToldToEnd()) return IDCANCEL;
  const platform::ui::DialogTemplate* t = platform::ui::FindDialog(template_id_);
  if (t == nullptr) return -1;
  detail::ModalScript script;
  // Under a test script, a fixed result returns before any window is made; a driver, if one is
  // given, runs later inside the loop.
  const bool scripted = detail::ScriptModal(template_id_, t->caption != nullptr ? t->caption : "", &script);
  if (scripted && script.result) return *script.result;

  // The owner is the parent's top-level window, or else the main window. It is disabled only if it
  // was enabled, so an owner that was already disabled stays disabled afterwards.
  CWnd* owner = parent_ != nullptr ? parent_->GetTopLevelParent() : AfxGetMainWnd();
  QWidget* ownerWidget = owner != nullptr ? detail::WndAccess::Widget(*owner) : nullptr;
  const bool ownerWasEnabled = ownerWidget != nullptr && ownerWidget->isEnabled();
  // Reset so a dialog object run more than once starts clean; a dialog closed without an explicit
  // result yields IDCANCEL.
  ended_ = false;
  result_ = IDCANCEL;
  auto alive = alive_;
  if (!CreateFromTemplate(owner)) return -1;
  if (ownerWasEnabled) {
    ownerWidget->setEnabled(false);
    // Disabling the owner disables the windows it owns, this one too; the dialog takes input.
    if ((GetStyle() & WS_DISABLED) == 0) detail::WndAccess::Widget(*this)->setEnabled(true);
  }
  // An EndDialog call from OnInitDialog sets ended_, so the dialog is never shown and the loop
  // never runs, but the result set there is still returned.
  if (!ended_) {
    ShowWindow(SW_SHOW);
    if (script.driver) {
      const UINT id = template_id_;
      // Posted, so the driver runs only once loop.exec has started. It checks alive and loop_
      // because the dialog may be deleted or closed by then. If the driver leaves the dialog open,
      // this is noted and the dialog is cancelled so DoModal returns.
      platform::ui::PostToGuiThread([this, alive, id, driver = script.driver] {
        if (!*alive || loop_ == nullptr) return;
        driver(*this);
        if (*alive && !ended_) {
          detail::NoteModalLeftOpen(id);
          EndDialog(IDCANCEL);
        }
      });
    }
    QEventLoop loop;
    loop_ = &loop;
    // An end signal cancels the dialog as Escape would, or only exits the loop when the dialog
    // object is already gone.
    const detail::EndableLoop endable([this, alive, &loop] {
      if (*alive) {
        EndDialog(IDCANCEL);
      } else {
        loop.exit(0);
      }
    });
    loop.exec(QEventLoop::DialogExec);
    // A dialog deleted during the loop must not be written to, so loop_ is cleared only while it
    // lives.
    if (*alive) loop_ = nullptr;
  }
  // Only the same owner widget that was disabled is re-enabled; if the owner's widget was replaced
  // meanwhile, the new one is left as it is.
  if (ownerWasEnabled && owner != nullptr && detail::WndAccess::Widget(*owner) == ownerWidget) {
    ownerWidget->setEnabled(true);
  }
  // A dialog deleted during its run reports IDCANCEL, since its result_ can no longer be read.
  if (!*alive) return IDCANCEL;
  const int result = result_;
  DestroyWindow();
  return result;
}

// Modeless: there is no loop and no owner disabling, and EndDialog on it only hides the window.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  template_id_ = templateId;
  parent_ = parent;
  const platform::ui::DialogTemplate* t = platform::ui::FindDialog(templateId);
  if (t == nullptr || !CreateFromTemplate(parent)) return FALSE;
  if (t->style & WS_VISIBLE) ShowWindow(SW_SHOW);
  return TRUE;
}

// While a modal loop runs, this only exits the loop and DoModal does the cleanup; a modeless
// dialog is hidden, not destroyed.
void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_ != nullptr) {
    loop_->exit(0);
  } else if (m_hWnd != nullptr) {
    ShowWindow(SW_HIDE);
  }
}

// Loads member values into the controls; returning TRUE lets CreateFromTemplate set the initial
// focus.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // UpdateData here always returns TRUE, so OnOK always saves and then ends with IDOK.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

// Without a default from the template or from SetDefID, IDOK is reported as the default button.
DWORD CDialog::GetDefID() const {
  if (def_id_ != 0) return MAKELPARAM(def_id_, DC_HASDEFID);
  return MAKELPARAM(IDOK, DC_HASDEFID);
}

bool CDialog::HandleDialogKey(CWnd* focus, UINT vk) {
  switch (vk) {
    case VK_RETURN: {
      // A multiline edit needs both styles to keep Return (false is returned) so that it can take
      // the newline itself.
      if (focus != nullptr && focus->Kind() == platform::ui::WndKind::Edit &&
          (focus->GetStyle() & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
        return false;
      }
      UINT id = LOWORD(GetDefID());
      CWnd* button = GetDlgItem(static_cast<int>(id));
      // A focused push-type button beats the default button. Check boxes and radio buttons don't
      // count, so Return on one of them clicks the default button.
      if (focus != nullptr && focus != this && focus->Kind() == platform::ui::WndKind::Button) {
        const DWORD type = focus->GetStyle() & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW) {
          button = focus;
          id = static_cast<UINT>(focus->GetDlgCtrlID());
        }
      }
      // A disabled target swallows the key and sends no command.
      if (button != nullptr && !button->IsWindowEnabled()) return true;
      // The command is sent even when no control has the default id; lParam is then null.
      SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button != nullptr ? button->m_hWnd : nullptr));
      return true;
    }
    case VK_ESCAPE: {
      // Escape always means IDCANCEL, whether or not a Cancel button exists.
      CWnd* button = GetDlgItem(IDCANCEL);
      if (button != nullptr && !button->IsWindowEnabled()) return true;
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(button != nullptr ? button->m_hWnd : nullptr));
      return true;
    }
    case VK_TAB: {
      QWidget* top = detail::WndAccess::Widget(*this);
      QWidget* from = focus != nullptr ? detail::WndAccess::Widget(*focus) : top;
      // Walks Qt's focus chain from the focused widget, wrapping around, to the first visible,
      // enabled, focusable widget inside this dialog. If none is found, focus stays put but the
      // key is still consumed.
      for (QWidget* w = from->nextInFocusChain(); w != nullptr && w != from; w = w->nextInFocusChain()) {
        if (w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && top->isAncestorOf(w)) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// The base class gets first pick; only an unhandled WM_INITDIALOG reaches OnInitDialog, whose BOOL
// becomes the result CreateFromTemplate tests.
BOOL CDialog::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (CWnd::OnWndMsg(msg, wParam, lParam, result)) return TRUE;
  if (msg == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  return FALSE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  const UINT code = HIWORD(wParam);
  // A non-click notification from a control is passed on; with lParam 0 (as WM_CLOSE below sends),
  // any code goes through.
  if (code != BN_CLICKED && lParam != 0) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: OnOK(); return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    default: return FALSE;
  }
}

LRESULT CDialog::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      // The brush comes from the WM_CTLCOLORDLG reply. A null or empty brush leaves the background
      // unpainted, yet 1 is returned either way.
      const HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessage(WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(m_hWnd)));
      CBrush* b = brush != nullptr ? CBrush::FromHandle(brush) : nullptr;
      if (b != nullptr && !b->IsNull()) {
        CRect client;
        GetClientRect(&client);
        CDC::FromHandle(reinterpret_cast<HDC>(wParam))->FillRect(&client, b);
      }
      return 1;
    }
    case WM_CLOSE:
      // Closing the window acts like clicking Cancel, so OnCancel and any override of it decide
      // what happens.
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    default:
      return CWnd::DefWindowProc(msg, wParam, lParam);
  }
}
