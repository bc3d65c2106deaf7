/*
 * Login dialog that ends with OK only when the typed user name equals kUserName and CheckPassword
 * accepts the typed password against the settings. Any mismatch shows a message and leaves the
 * dialog open for another try.
 */
#include "center/login_dlg.h"

#include "center/resources/container_resources.h"

namespace center {

CLoginDlg::CLoginDlg(const AppSettings& settings, CWnd* parent)
    : CDialog(res::kLoginDialog, parent), settings_(settings) {
  res::RegisterContainerResources();
}

void CLoginDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kLoginUserEdit, user_edit_);
  DDX_Control(dx, res::kLoginPasswordEdit, password_edit_);
}

BOOL CLoginDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CenterWindow();
  return TRUE;
}

void CLoginDlg::OnOK() {
  // The user name is checked first, so a wrong name is reported without the password ever being
  // tested.
  if (user_edit_.GetWindowText() != kUserName) {
    MessageBox("用户名不正确");
    return;
  }
  if (!CheckPassword(settings_, password_edit_.GetWindowText())) {
    MessageBox("密码错误");
    return;
  }
  EndDialog(IDOK);
}

}  // namespace center
