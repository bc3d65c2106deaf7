/*
 * Builds the Settings dialog's two tab pages and moves values between their controls and the
 * config file. The general page reads and writes three integers under the setting section. The
 * record page keeps an in-memory drive map and a disk list whose unsaved checks and reserves
 * survive each Refresh; its Save writes only what the plan and the map comparison mark as changed,
 * then tells the owner through synchronous messages. CSettingsDlg creates both pages inside the
 * tab control, shows one at a time, and on OK validates the record page before either page writes
 * anything.
 */
#include "browsercontrol/settings_dlg.h"

#include <cstdio>

#include "browsercontrol/config_file.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// Background of a disk row's free-space cell when its reserve is not below the free space.
constexpr COLORREF kLowSpace = RGB(255, 0, 0);

// Null when the dialog has no such control; every caller checks before use.
CComboBox* Combo(CWnd& dialog, UINT id) { return static_cast<CComboBox*>(dialog.GetDlgItem(static_cast<int>(id))); }

}  // namespace

CRect TabPageArea(CTabCtrl& tab) {
  CRect area;
  tab.GetClientRect(&area);
  CRect header;
  // Without any tab the page area starts at the client top. Example: a 400×300 client with a
  // header ending at y 22 gives left 2, top 24, right 380, bottom 280.
  if (tab.GetItemCount() > 0 && tab.GetItemRect(0, &header)) area.top = header.bottom + 2;
  area.left += 2;
  area.right -= 20;
  area.bottom -= 20;
  return area;
}

// ---- general page --------------------------------------------------------------------------

CGeneralPageDlg::CGeneralPageDlg(CConfigFile& config) : CQuietDialog(IDD_GENERAL_PAGE), config_(config) {}

BOOL CGeneralPageDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  // Entries are added in order, so a list index is the very value Load selects and Save writes.
  if (CComboBox* space = Combo(*this, IDC_FREE_SPACE_MODE)) {
    for (UINT id : {164u, 165u}) space->AddString(LoadString(id));
  }
  if (CComboBox* stream = Combo(*this, IDC_STREAM_CHOICE)) {
    for (UINT id : {2250u, 2251u, 2252u}) stream->AddString(LoadString(id));
  }
  return TRUE;
}

void CGeneralPageDlg::Load() {
  // Any nonzero stored value, including the fallback 10, checks the box.
  CheckDlgButton(static_cast<int>(IDC_AUTOPLAY), config_.ReadInt("setting", "atuoplay", 10) != 0 ? 1 : 0);
  if (CComboBox* space = Combo(*this, IDC_FREE_SPACE_MODE)) {
    // A stored zero selects the first entry; anything else selects the second.
    space->SetCurSel(config_.ReadInt("setting", "freespace", 10) != 0 ? 1 : 0);
  }
  if (CComboBox* stream = Combo(*this, IDC_STREAM_CHOICE)) {
    // A value the list does not have shows (and would be saved as) the default choice.
    const int choice = config_.ReadInt("setting", "stream", 2);
    // Example: a stored 5 with three entries shows entry 2.
    stream->SetCurSel(choice >= 0 && choice < stream->GetCount() ? choice : 2);
  }
}

void CGeneralPageDlg::Save() {
  const auto index = [this](UINT id) {
    CComboBox* combo = Combo(*this, id);
    // A list with nothing selected (-1) is saved as 0.
    return combo != nullptr ? std::max(combo->GetCurSel(), 0) : 0;
  };
  config_.WriteStringAnsi("setting", "atuoplay", std::to_string(IsDlgButtonChecked(static_cast<int>(IDC_AUTOPLAY))));
  config_.WriteStringAnsi("setting", "freespace", std::to_string(index(IDC_FREE_SPACE_MODE)));
  config_.WriteStringAnsi("setting", "stream", std::to_string(index(IDC_STREAM_CHOICE)));
}

// ---- record page ---------------------------------------------------------------------------

CRecordPageDlg::CRecordPageDlg(CWnd* owner, CConfigFile& config, DiskProbe probe)
    : CQuietDialog(IDD_RECORD_PAGE), owner_(owner), config_(config), probe_(std::move(probe)) {
  MapCommand(IDC_MAP_SET, [this] { MapDrive(); });
  MapControl(IDC_MAP_LETTER, CBN_SELCHANGE, [this] { ShowMappedFolder(); });
}

BOOL CRecordPageDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  disks_.SubclassDlgItem(IDC_DISK_LIST, this);
  disks_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  disks_.SetEditable(TRUE);
  const struct {
    UINT text;
    int width;
  } columns[] = {{175, 70}, {176, 120}, {177, 120}, {178, 130}};
  int at = 0;
  for (const auto& c : columns) disks_.InsertColumn(at++, LoadString(c.text), LVCFMT_LEFT, c.width);
  if (CComboBox* letters = Combo(*this, IDC_MAP_LETTER)) {
    // Index i of this list stands for letter kFirstDriveLetter + i; ShowMappedFolder and MapDrive
    // rely on that order.
    for (char l = kFirstDriveLetter; l <= kLastDriveLetter; ++l) letters->AddString(std::string(1, l) + ":");
    letters->SetCurSel(0);
  }
  // The page edits this copy of the map; only Save writes it back.
  drive_map_ = ReadDriveMap(config_);
  Refresh();
  return TRUE;
}

std::vector<DiskChoice> CRecordPageDlg::Choices() {
  std::vector<DiskChoice> rows;
  for (int row = 0; row < disks_.GetItemCount(); ++row) {
    // Columns 0 and 3 hold the drive root and the reserve, and the row's check box is its choice.
    rows.push_back({disks_.GetItemText(row, 0), disks_.GetItemText(row, 3), disks_.GetCheck(row) != FALSE});
  }
  return rows;
}

void CRecordPageDlg::Refresh() {
  // Until OnInitDialog subclasses the list there is no window to fill.
  if (disks_.m_hWnd == nullptr) return;
  // What the user changed and has not saved yet survives a refresh, a half-typed reserve not.
  disks_.EndEdit(FALSE);
  const std::vector<DiskChoice> before = Choices();
  std::string reserves;
  std::string chosen;
  config_.ReadString("record", "reservespace", &reserves, 4096);
  config_.ReadString("record", "recorddrive", &chosen, 4096);
  // Rows come from the edited map, not the file, so a mapping made with Set shows before it is
  // saved.
  const auto rows = BuildDiskRows(drive_map_, probe_, reserves, chosen, config_.ReadInt("record", "defaultspace", 10));
  disks_.DeleteItems(common::CSortCheckListCtrl::kAllRows);
  for (const DiskRow& r : rows) {
    const int row = disks_.InsertItem(disks_.GetItemCount(), r.root);
    disks_.SetItemText(row, 1, r.total);
    disks_.SetItemText(row, 2, r.free);
    bool check = r.chosen;
    std::string reserve = r.reserve;
    // A row whose root was listed before keeps the check and reserve the user left on it; a new
    // root takes the stored values.
    for (const DiskChoice& old : before) {
      if (old.root != r.root) continue;
      check = old.chosen;
      reserve = old.reserve;
    }
    disks_.SetItemText(row, 3, reserve);
    disks_.SetCheck(row, check ? TRUE : FALSE);
    if (r.reserve_not_below_free) disks_.SetItemBackColor(row, kDiskColumnFree, kLowSpace, FALSE);
  }
  char length[128];
  // The text is cut to fit the 128-byte buffer.
  std::snprintf(length, sizeof length, "%s %d %s", LoadString(209).c_str(),
                config_.ReadInt("record", "recordtime", 10), LoadString(210).c_str());
  SetDlgItemText(static_cast<int>(IDC_RECORD_LENGTH), length);
  std::string folder;
  config_.ReadString("record", "reocrdsavedir", &folder, 128);
  SetDlgItemText(static_cast<int>(IDC_RECORD_FOLDER), folder);
  ShowMappedFolder();
}

void CRecordPageDlg::ShowMappedFolder() {
  CComboBox* letters = Combo(*this, IDC_MAP_LETTER);
  if (letters == nullptr || letters->GetCurSel() < 0) return;
  const char letter = static_cast<char>(kFirstDriveLetter + letters->GetCurSel());
  const auto it = drive_map_.find(letter);
  SetDlgItemText(static_cast<int>(IDC_MAP_FOLDER), it != drive_map_.end() ? it->second : "");
}

void CRecordPageDlg::MapDrive() {
  CComboBox* letters = Combo(*this, IDC_MAP_LETTER);
  if (letters == nullptr || letters->GetCurSel() < 0) return;
  const char letter = static_cast<char>(kFirstDriveLetter + letters->GetCurSel());
  std::string folder = GetDlgItemText(static_cast<int>(IDC_MAP_FOLDER));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // An empty folder removes a letter's mapping, except for c, whose empty folder goes through the
  // usability check like any other. Trailing slashes were stripped above: "/mnt/rec//" becomes
  // "/mnt/rec", while "/" stays "/".
  if (folder.empty() && letter != 'c') {
    drive_map_.erase(letter);
  } else if (IsUsableDriveFolder(folder)) {
    drive_map_[letter] = folder;
  } else {
    MessageBox("文件夹不存在或不可用！", LoadString(IDS_CAPTION_ERROR), MB_OK);
    return;
  }
  // The list is rebuilt from the new map, keeping the user's checks.
  Refresh();
}

bool CRecordPageDlg::Validate() {
  // A reserve still being typed is checked (and refused with its own message) first.
  if (!disks_.EndEdit(TRUE)) return false;
  // At least one checked row is needed; with none, a message explains why and nothing is saved.
  for (const DiskChoice& row : Choices()) {
    if (row.chosen) return true;
  }
  MessageBox(LoadString(111), LoadString(IDS_CAPTION_ERROR), MB_OK);
  return false;
}

bool CRecordPageDlg::Save() {
  // Save validates on its own, so called without SaveAll it still writes nothing from invalid
  // input.
  if (!Validate()) return false;
  std::string reserves;
  std::string chosen;
  std::string folder;
  config_.ReadString("record", "reservespace", &reserves, 4096);
  config_.ReadString("record", "recorddrive", &chosen, 4096);
  config_.ReadString("record", "reocrdsavedir", &folder, 128);
  // Each optional field of the plan that is set is written below; an unset one leaves its key
  // alone.
  const RecordSavePlan plan = PlanRecordSave(Choices(), reserves, chosen, folder);
  if (plan.error != 0) return false;  // Validate said why

  // The drive map first: the messages below make the view look at the drives again.
  bool map_changed = false;
  const DriveMap stored = ReadDriveMap(config_);
  for (char letter = kFirstDriveLetter; letter <= kLastDriveLetter; ++letter) {
    const auto now = drive_map_.find(letter);
    const auto was = stored.find(letter);
    const std::string value = now != drive_map_.end() ? now->second : "";
    // A letter missing from either map counts as an empty folder, so removing a mapping writes an
    // empty value for that letter.
    if (value == (was != stored.end() ? was->second : "")) continue;
    config_.WriteStringAnsi("drives", std::string(1, letter).c_str(), value);
    map_changed = true;
  }
  // Reread so the page's map matches exactly what the file now holds.
  drive_map_ = ReadDriveMap(config_);

  const HWND owner = owner_ != nullptr ? owner_->m_hWnd : nullptr;
  if (plan.reservespace) {
    config_.WriteStringAnsi("record", "reservespace", *plan.reservespace);
    // SendMessage returns only after the owner has handled the message, so the owner already finds
    // the new values in the file.
    if (owner != nullptr) ::SendMessage(owner, WM_RECORD_RESERVES_CHANGED, 0, 0);
  }
  if (plan.recorddrive || map_changed) {
    if (plan.recorddrive) config_.WriteStringAnsi("record", "recorddrive", *plan.recorddrive);
    if (owner != nullptr) ::SendMessage(owner, WM_RECORD_DRIVES_CHANGED, 0, 0);
  }
  if (plan.save_folder) {
    config_.WriteStringAnsi("record", "reocrdsavedir", *plan.save_folder);
    // The owner receives a pointer into this local string, valid only while SendMessage runs, so
    // the owner must copy it.
    const std::string ansi = platform::win::Utf8ToGbkCut(*plan.save_folder, 63);
    if (owner != nullptr) ::SendMessage(owner, WM_RECORD_FOLDER_MOVED, 0, reinterpret_cast<LPARAM>(ansi.c_str()));
  }
  Refresh();
  return true;
}

// ---- the dialog ----------------------------------------------------------------------------

CSettingsDlg::CSettingsDlg(CWnd* owner, CConfigFile& config, DiskProbe probe)
    : CQuietDialog(IDD_SETTINGS, owner),
      general_(std::make_unique<CGeneralPageDlg>(config)),
      record_(std::make_unique<CRecordPageDlg>(owner, config, std::move(probe))) {
  RegisterVantorResources();
  MapCommand(IDC_DLG_OK, [this] { SaveAll(); });
  MapCommand(IDC_DLG_CANCEL, [this] { EndDialog(IDCANCEL); });
  // Choosing a tab shows its page through ShowPage, the same path outside callers use.
  MapNotify(IDC_SETTINGS_TAB, TCN_SELCHANGE, [this](NMHDR*, LRESULT* result) {
    ShowPage(tab_.GetCurSel());
    *result = 0;
  });
}

CSettingsDlg::~CSettingsDlg() = default;

BOOL CSettingsDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  tab_.SubclassDlgItem(IDC_SETTINGS_TAB, this);
  tab_.InsertItem(0, LoadString(199));
  tab_.InsertItem(1, LoadString(212));
  const CRect area = TabPageArea(tab_);
  // Both pages are created now as children of the tab control and given the same area; the record
  // page fills its list in its own OnInitDialog, during Create.
  for (CDialog* page : {static_cast<CDialog*>(general_.get()), static_cast<CDialog*>(record_.get())}) {
    page->Create(page->TemplateId(), &tab_);
    page->MoveWindow(&area);
  }
  general_->Load();
  general_->ShowWindow(SW_SHOW);
  record_->ShowWindow(SW_HIDE);
  return TRUE;
}

void CSettingsDlg::ShowPage(int page) {
  // From the tab's notification the selection already matches; from an outside call the tab is
  // moved first.
  if (page != tab_.GetCurSel()) tab_.SetCurSel(page);
  if (page == 0) {
    record_->ShowWindow(SW_HIDE);
    // The general page is reloaded from the file each time it is shown, so stored values replace
    // any choices left unsaved on it.
    general_->Load();
    general_->ShowWindow(SW_SHOW);
  } else {
    general_->ShowWindow(SW_HIDE);
    record_->Refresh();
    record_->ShowWindow(SW_SHOW);
  }
}

void CSettingsDlg::SaveAll() {
  // Everything is checked before anything is written.
  if (!record_->Validate()) return;
  general_->Save();
  if (record_->Save()) EndDialog(IDOK);
}

}  // namespace vantor
