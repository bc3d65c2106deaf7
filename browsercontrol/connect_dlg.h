#pragma once
// CConnectDlg: the modeless dialog that asks for a recorder's address, port, user and password
// and hands them to the main view. It starts with the address of the page that hosts the
// control and the port last used for it.

#include "platform/ui/dialog.h"

namespace vantor {

class CMainViewDlg;

class CConnectDlg : public CDialog {
 public:
  explicit CConnectDlg(CMainViewDlg& view);
  using CDialog::Create;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void Connect();
  CMainViewDlg& view_;
};

// The host part of a page address ("http://host:port/path" gives "host"); empty when none.
std::string HostOfPageAddress(const std::string& location);

}  // namespace vantor
