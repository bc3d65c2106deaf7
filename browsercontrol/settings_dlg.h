#pragma once
// The Settings dialog: a general page (automatic play, how disk space is freed, which stream a
// screen asks for) and a record page (the drives recordings go to, the space kept free on each,
// and the folder of this system each drive letter stands for), both writing dvrcfg.ini. Nothing
// is written unless the whole dialog's input is valid. Run it modally:
//   CSettingsDlg settings(&main_view, *main_view.Config());
//   settings.DoModal();
// The owner hears 1524 (lParam: the new record folder, ANSI, at most 63 bytes), 1525 (the chosen
// drives or the drive map changed) and 1526 (the reserves changed), sent while saving.

#include <memory>
#include <string>

#include "browsercontrol/disk_list_ctrl.h"
#include "browsercontrol/record_settings.h"
#include "browsercontrol/small_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_ctrl.h"

namespace vantor {

class CConfigFile;

inline constexpr UINT WM_RECORD_FOLDER_MOVED = 1524;
inline constexpr UINT WM_RECORD_DRIVES_CHANGED = 1525;
inline constexpr UINT WM_RECORD_RESERVES_CHANGED = 1526;

class CGeneralPageDlg : public CQuietDialog {
 public:
  explicit CGeneralPageDlg(CConfigFile& config);
  void Load();
  void Save();

 protected:
  BOOL OnInitDialog() override;

 private:
  CConfigFile& config_;
};

class CRecordPageDlg : public CQuietDialog {
 public:
  // `owner` is told of the changes a save makes (null: nobody).
  CRecordPageDlg(CWnd* owner, CConfigFile& config, DiskProbe probe);
  // Rows from the settings and the drive map as edited so far; the user's unsaved choices stay.
  void Refresh();
  // True when the page's input may be saved; says why not otherwise.
  bool Validate();
  // Writes what changed; false (nothing written) when the input is not valid.
  bool Save();
  // The drive map as it will be saved.
  const DriveMap& Drives() const { return drive_map_; }
  CDiskListCtrl& DiskList() { return disks_; }

 protected:
  BOOL OnInitDialog() override;

 private:
  void MapDrive();
  void ShowMappedFolder();
  std::vector<DiskChoice> Choices();

  CWnd* owner_;
  CConfigFile& config_;
  DiskProbe probe_;
  DriveMap drive_map_;
  CDiskListCtrl disks_;
};

class CSettingsDlg : public CQuietDialog {
 public:
  // `owner` is the main view (it gets the record page's messages); `probe` reads a folder's
  // disk space (tests give a fixed one).
  CSettingsDlg(CWnd* owner, CConfigFile& config, DiskProbe probe = ProbeFolder);
  ~CSettingsDlg() override;

  CGeneralPageDlg& GeneralPage() { return *general_; }
  CRecordPageDlg& RecordPage() { return *record_; }
  // Shows page 0 (general) or 1 (record), as choosing its tab does.
  void ShowPage(int page);

 protected:
  BOOL OnInitDialog() override;

 private:
  void SaveAll();

  CTabCtrl tab_;
  std::unique_ptr<CGeneralPageDlg> general_;
  std::unique_ptr<CRecordPageDlg> record_;
};

// The area of a tab control its pages fill: below the tab headers, 20 pixels in from its right
// and bottom edges, in the tab control's coordinates.
CRect TabPageArea(CTabCtrl& tab);

}  // namespace vantor
