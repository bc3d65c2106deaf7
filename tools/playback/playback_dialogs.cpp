/*
 * Implements the login dialog, the coloured static and the time tip. The login dialog shares the
 * caller's LanguageTable: it loads the chosen language into it and relabels its own controls, so
 * the caller sees the same texts. On OK it saves the language and keeps the typed fields for the
 * caller to read. The time tip is a topmost popup whose whole client area is one CColorStatic.
 */
#include "tools/playback/playback_dialogs.h"

#include <cstdlib>

#include "tools/common/command_line.h"
#include "tools/playback/playback_resources.h"

namespace playback {

CPlaybackLoginDlg::CPlaybackLoginDlg(LanguageTable& texts, tools::ProgramFolders folders,
                                     CWnd* parent)
    : CDialog(res::kLoginDialog, parent), texts_(texts), folders_(std::move(folders)) {
  // The template must be registered before DoModal builds the window from res::kLoginDialog.
  res::RegisterPlaybackResources();
  MapControl(res::kLanguageList, CBN_SELCHANGE, [this] { OnLanguageChange(); });
  MapCommand(res::kLogin, [this] { OnOK(); });
  MapCommand(res::kLoginCancel, [this] { OnCancel(); });
}

void CPlaybackLoginDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kTypeList, type_list_);
  DDX_Control(dx, res::kLanguageList, language_list_);
  DDX_Control(dx, res::kAddressEdit, address_edit_);
  DDX_Control(dx, res::kPortEdit, port_edit_);
  DDX_Control(dx, res::kUserEdit, user_edit_);
  DDX_Control(dx, res::kPasswordEdit, password_edit_);
}

BOOL CPlaybackLoginDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The type is always a record server and the choice is not read: the list, its label and the
  // auto-login box stay out of sight (the label would show through the address row).
  for (const UINT id : {res::kTypeLabel, res::kTypeList, res::kAutoLogin}) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->ShowWindow(SW_HIDE);
  }
  // The stored language, or else the system's, is loaded before the labels are set. The list is
  // then pointed at it.
  const int language = ChooseLanguage(folders_.settings, SystemLanguageId());
  texts_.LoadLanguage(language, folders_.installed);
  ApplyTexts();
  // The type list holds control center and record server, in that order, so 1 selects record
  // server.
  type_list_.SetCurSel(1);
  // ApplyTexts left the selection at 0 because the list was empty. This line moves it to the
  // loaded language.
  language_list_.SetCurSel(language);
  // The limits match the cuts in OnOK: 47 characters for the address and 23 for the user.
  address_edit_.LimitText(47);
  port_edit_.SetWindowText("5500");
  user_edit_.SetWindowText("admin");
  user_edit_.LimitText(23);
  // The recorder's login carries 12 characters of a password: more cannot be typed, and the
  // dialog says so, rather than a longer one being cut without a word.
  password_edit_.LimitText(static_cast<UINT>(tools::kProtocolPasswordChars));
  SetDlgItemText(res::kPasswordNote, "≤ 12");
  CenterWindow();
  return TRUE;
}

void CPlaybackLoginDlg::ApplyTexts() {
  SetDlgItemText(res::kTypeLabel, texts_.Text(TextId::kChooseType));
  SetDlgItemText(res::kAddressLabel, texts_.Text(TextId::kIpAddress));
  SetDlgItemText(res::kPortLabel, texts_.Text(TextId::kPort));
  SetDlgItemText(res::kUserLabel, texts_.Text(TextId::kUserName));
  SetDlgItemText(res::kPasswordLabel, texts_.Text(TextId::kPassword));
  SetDlgItemText(res::kLanguageLabel, texts_.Text(TextId::kLanguage));
  SetDlgItemText(res::kLogin, texts_.Text(TextId::kLogin));
  SetDlgItemText(res::kLoginCancel, texts_.Text(TextId::kCancel));
  const auto refill = [](CComboBox& list, std::initializer_list<std::string> items) {
    // An empty list reports -1, which is taken as 0. Otherwise refilling in the new language keeps
    // the chosen row.
    const int selected = std::max(0, list.GetCurSel());
    list.ResetContent();
    for (const std::string& item : items) list.AddString(item);
    list.SetCurSel(selected);
  };
  refill(type_list_, {texts_.Text(TextId::kControlCenter), texts_.Text(TextId::kRecordServer)});
  refill(language_list_, {texts_.Text(TextId::kEnglish), texts_.Text(TextId::kPortuguese),
                          texts_.Text(TextId::kSimplified), texts_.Text(TextId::kTraditional)});
}

void CPlaybackLoginDlg::OnLanguageChange() {
  const int index = language_list_.GetCurSel();
  if (index < 0) return;
  // The shared table is replaced, so the main dialog's tooltips change too once it refreshes its
  // texts.
  texts_.LoadLanguage(index, folders_.installed);
  ApplyTexts();
}

void CPlaybackLoginDlg::OnOK() {
  // The language is saved before the password check, so it stays saved even when the dialog stays
  // open.
  language_ = std::max(0, language_list_.GetCurSel());
  SaveLanguage(folders_.settings, language_);
  type_ = type_list_.GetCurSel();
  address_ = address_edit_.GetWindowText().substr(0, 47);
  // At most 11 characters are parsed. Text without leading digits gives port 0.
  port_ = std::atoi(port_edit_.GetWindowText().substr(0, 11).c_str());
  user_ = user_edit_.GetWindowText().substr(0, 23);
  password_ = password_edit_.GetWindowText();
  // Pasted text can pass LimitText, so the length is checked again. The dialog stays open for
  // correction.
  if (password_.size() > tools::kProtocolPasswordChars) {
    MessageBox("The recorder accepts passwords of at most 12 characters.", "Rewindra",
               MB_OK | MB_ICONWARNING);
    return;
  }
  EndDialog(IDOK);
}

CColorStatic::CColorStatic()
    : background_(::GetSysColor(COLOR_BTNFACE)), text_(::GetSysColor(COLOR_BTNTEXT)) {}

HBRUSH CColorStatic::CtlColor(CDC* dc, UINT) {
  // The previous call's brush is deleted before a new one is made, so each repaint leaves at most
  // one behind. The member keeps the returned brush alive while the control uses it.
  brush_.DeleteObject();
  brush_.CreateSolidBrush(background_);
  dc->SetBkColor(background_);
  dc->SetTextColor(text_);
  return brush_;
}

CTimeTipDlg::CTimeTipDlg(CWnd* parent) : CDialog(res::kTimeTipDialog, parent) {
  res::RegisterPlaybackResources();
}

void CTimeTipDlg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, res::kTipStatic, tip_); }

BOOL CTimeTipDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The tip floats above the time line, even though it is a separate window.
  ModifyStyleEx(0, WS_EX_TOPMOST);
  CRect r;
  GetClientRect(&r);
  // The static fills the client area, so the text colour set next is all the tip shows.
  tip_.MoveWindow(&r);
  tip_.SetTextColor(RGB(255, 36, 89));
  return TRUE;
}

void CTimeTipDlg::SetText(const std::string& text) { tip_.SetWindowText(text); }

CPlaybackAboutDlg::CPlaybackAboutDlg(CWnd* parent) : CDialog(res::kAboutDialog, parent) {
  res::RegisterPlaybackResources();
}

}  // namespace playback
