#pragma once
// The backup program's login dialog: it logs in itself when its login button is pressed and
// stays open when the login fails (the main window has shown and logged why by then). The
// type and language lists are hidden; a login leaves Simplified Chinese as the playback
// program's language.

#include <filesystem>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace backup {

class CBackupDlg;

class CBackupLoginDlg : public CDialog {
 public:
  static constexpr std::size_t kAddressBytes = 47;
  static constexpr std::size_t kAccountBytes = 23;
  static constexpr std::size_t kPortChars = 11;

  CBackupLoginDlg(CBackupDlg& owner, std::filesystem::path programFolder, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  void OnLogin();

  // A typed text as the login takes it: at most `bytes` GBK bytes, cut between characters.
  static std::string CutField(const std::string& typed, std::size_t bytes);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override { OnLogin(); }

 private:
  CBackupDlg& owner_;
  const std::filesystem::path folder_;
  CComboBox type_list_;
  CComboBox language_list_;
  CEdit address_edit_;
  CEdit port_edit_;
  CEdit user_edit_;
  CEdit password_edit_;
};

}  // namespace backup
