#pragma once
// The application login, asked before the main window opens when auto-login does not apply.

#include "center/app_settings.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace center {

// Ends with OK only for the program's fixed user name and the application password; the
// password is checked against its stored hash and never shown or filled in.
class CLoginDlg : public CDialog {
 public:
  static constexpr const char* kUserName = "vorex";

  explicit CLoginDlg(const AppSettings& settings, CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  const AppSettings& settings_;
  CEdit user_edit_;
  CEdit password_edit_;
};

}  // namespace center
