#pragma once
// The settings dialog: a tab control hosting the device, software, TV-wall and NVR pages, with
// Save, Cancel and Apply. Made once when the main window starts, kept hidden, shown by the main
// window's settings button.

#include <functional>
#include <memory>

#include "center/app_settings.h"
#include "center/nvr/nvr_manage_dlg.h"
#include "center/settings/device_manage_dlg.h"
#include "center/settings/soft_set_dlg.h"
#include "center/tvwall/tv_wall_set_dlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace center {

class CConfigDlg : public CDialog {
 public:
  enum Tab { kDeviceTab = 0, kSoftwareTab = 1, kTvWallTab = 2, kNvrTab = 3 };

  // `main_window` is asked with WM_HIDE_SETTINGS to hide the dialog (null: it hides itself);
  // `on_mode_change` runs after the management mode changed and the dialog closed, to start the
  // program again in the new mode.
  CConfigDlg(AppSettings& settings, HWND main_window, std::function<void()> on_mode_change,
             tvwall::TvWallSetOptions tv_wall_options = {});
  ~CConfigDlg() override;

  // Creates the window hidden, with every page.
  BOOL Create(CWnd* parent = nullptr);

  CSoftSetDlg& soft_page() { return soft_page_; }
  CDeviceManageDlg& device_page() { return device_page_; }
  CNvrManageDlg& nvr_page() { return nvr_page_; }
  tvwall::CTvWallSetDlg& tv_wall_page() { return tv_wall_page_; }
  // The page window shown for a tab.
  CWnd* Page(int tab);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override {}
  void OnCancel() override { Leave(); }

 private:
  void MapHandlers();
  void ShowTab(int tab);
  void Leave();
  void OnSave();
  void OnApply();

  HWND main_window_;
  std::function<void()> on_mode_change_;
  CButton cancel_button_, save_button_;
  CTabCtrl tab_;
  CDeviceManageDlg device_page_;
  CSoftSetDlg soft_page_;
  CNvrManageDlg nvr_page_;
  tvwall::CTvWallSetDlg tv_wall_page_;
};

// The settings dialog of `main_window`, made hidden. After a mode change it runs `restart` (which
// asks for the program to start again) and ends the main window with Cancel. Null when the
// dialog could not be made.
std::unique_ptr<CConfigDlg> MakeConfigDialog(AppSettings& settings, CDialog& main_window,
                                             std::function<void()> restart);

}  // namespace center
