#pragma once
// The software page of the settings dialog: media folders, stream choice, management mode,
// start-up and picture flags, rolling interval, auto-login account and the application password.

#include <string>

#include "center/app_settings.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace center {

// Sent by the software page to its notify window after the management mode changed; the
// settings dialog then closes and the program starts again in the new mode.
inline constexpr UINT WM_MANAGE_MODE_CHANGED = 10005;

// Check boxes, the stream choice and the mode write CenterFile.cfg at once; the folders, the
// interval and the auto-login account only on Save, which checks every field before it writes
// any. Password fields start empty and are never filled from the settings: only hashes are kept.
class CSoftSetDlg : public CDialog {
 public:
  static constexpr int kMinInterval = 5;
  static constexpr int kMaxInterval = 120;

  explicit CSoftSetDlg(AppSettings& settings);

  BOOL Create(CWnd* parent, HWND notify);
  // Checks every field, then writes the folders, the interval and the auto-login account; false
  // (after saying why, with nothing written) when a field is refused.
  bool Save();

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void MapHandlers();
  void FillFromSettings();
  void BrowseFolder(UINT edit, const char* leaf);
  void WriteFlag(UINT button, bool& field, const char* section, const char* key);
  void OnStreamChosen();
  void OnModeChosen(int mode);
  void OnChangePassword();
  void EnablePasswordEdits(bool enable);
  // Empty when the page's fields may be saved; otherwise the refusal to show.
  std::string Refusal(int* interval) const;

  AppSettings& settings_;
  HWND notify_ = nullptr;
  CComboBox stream_combo_;
  // Whether the auto-login password field was typed into since the page was filled: an
  // untouched (empty) field keeps the stored auto-login password.
  bool auto_password_typed_ = false;
};

}  // namespace center
