/*
 * Runs the login dialog. DoDataExchange binds the six controls, OnInitDialog hides the type and
 * language rows and fills in defaults, and OnLogin reads the fields and hands them to the owning
 * window's LoginServer. The login button and Enter (through OnOK) both end in OnLogin, and the
 * dialog closes with IDOK only when that login succeeds. The cfg file in the program folder
 * receives the language index on every press, whether or not the login goes through.
 */
#include "tools/backup/backup_login_dlg.h"

#include <cstdlib>

#include "platform/win/gbk.h"
#include "platform/win/private_profile.h"
#include "tools/backup/backup_dlg.h"
#include "tools/backup/backup_resources.h"

namespace backup {
CBackupLoginDlg::CBackupLoginDlg(CBackupDlg& owner, std::filesystem::path programFolder,
                                 CWnd* parent)
    : CDialog(res::kLoginDialog, parent), owner_(owner), folder_(std::move(programFolder)) {
  // The dialog is built from the res::kLoginDialog template, so the templates must be registered
  // before it is created. The registration runs only once, so building this dialog again costs
  // nothing.
  res::RegisterBackupResources();
  MapCommand(res::kLoginOk, [this] { OnLogin(); });
  MapCommand(res::kLoginCancel, [this] { EndDialog(IDCANCEL); });
}

void CBackupLoginDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kTypeList, type_list_);
  DDX_Control(dx, res::kLanguageList, language_list_);
  DDX_Control(dx, res::kAddressEdit, address_edit_);
  DDX_Control(dx, res::kPortEdit, port_edit_);
  DDX_Control(dx, res::kUserEdit, user_edit_);
  DDX_Control(dx, res::kPasswordEdit, password_edit_);
}

BOOL CBackupLoginDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Type and language are fixed here: their lists and labels stay out of sight (they share the
  // address row's place).
  for (const UINT id : {res::kTypeLabel, res::kTypeList, res::kLanguageLabel, res::kLanguageList}) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->ShowWindow(SW_HIDE);
  }
  type_list_.AddString("Control center");
  type_list_.AddString("Record server");
  // Index 1 is "Record server". The list stays hidden, so OnLogin passes 1 as the type.
  type_list_.SetCurSel(1);
  for (const char* language : {"English", "Portuguese", "Simplified chinese", "Traditional chinese"}) {
    language_list_.AddString(language);
  }
  // Index 2 is "Simplified chinese", and OnLogin writes this index, 2, to the cfg file.
  language_list_.SetCurSel(2);
  // These limits bound only what can be typed. OnLogin still cuts each field with CutField, which
  // counts GBK bytes.
  address_edit_.LimitText(kAddressBytes);
  user_edit_.LimitText(kAccountBytes);
  password_edit_.LimitText(kAccountBytes);
  port_edit_.LimitText(kPortChars);
  port_edit_.SetWindowText("5500");
  user_edit_.SetWindowText("admin");
  password_edit_.SetWindowText("");
  return TRUE;
}

std::string CBackupLoginDlg::CutField(const std::string& typed, std::size_t bytes) {
  // The text goes to GBK, is cut there at a character boundary, and comes back as UTF-8. For "a管理"
  // with 2 bytes, 管 needs 2 more bytes after the "a", so only "a" is left.
  return platform::win::GbkToUtf8(platform::win::Utf8ToGbkCut(typed, bytes));
}

void CBackupLoginDlg::OnLogin() {
  const std::string language = std::to_string(language_list_.GetCurSel());
  // This is written before the login is tried, so a failed login still leaves the choice in the
  // file.
  platform::win::WritePrivateProfileString("system", "language", language.c_str(),
                                           folder_ / "cfg");
  const int type = type_list_.GetCurSel();
  const std::string address = CutField(address_edit_.GetWindowText(), kAddressBytes);
  const std::string user = CutField(user_edit_.GetWindowText(), kAccountBytes);
  const std::string password = CutField(password_edit_.GetWindowText(), kAccountBytes);
  // atoi turns text that does not start with digits into port 0, and only the first kPortChars
  // characters are looked at.
  const int port = std::atoi(port_edit_.GetWindowText().substr(0, kPortChars).c_str());
  // On a failed login the dialog stays open with what was typed.
  if (owner_.LoginServer(type, address, port, user, password)) EndDialog(IDOK);
}

}  // namespace backup
