// The main view's commands on cameras, recordings and screens: the pop-up menus and their rules,
// the PTZ pad, local recording (per screen, all at once, the record folder and the storage
// check), snapshots and printing, listening, and the buttons' tips.

#include <cstring>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/main_view_menus.h"
#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// Sent by the PTZ hold buttons: a press (lParam the command code) and a release.
constexpr UINT WM_PTZ_RELEASE = 1324;
constexpr UINT WM_PTZ_PRESS = 1325;
// A new record folder (lParam its ANSI text); the record drives, the reserves changed.
constexpr UINT WM_NEW_RECORD_FOLDER = 1524;
constexpr UINT WM_RECORD_DRIVES_CHANGED = 1525;
constexpr UINT WM_RESERVES_CHANGED = 1526;

constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;

constexpr UINT_PTR kStorageTimer = 1001;
constexpr UINT kStorageCheckMs = 60'000;
// The record folder keeps 127 bytes and its terminator.
constexpr std::size_t kRecordFolderBytes = 127;

struct Tip {
  UINT button;
  UINT text;
};
constexpr Tip kTips[] = {
    {IDC_FULL_SCREEN, 2223}, {IDC_SETTINGS, 2227}, {IDC_CONNECT, 2226}, {IDC_OPEN, 2230},
    {IDC_PRINT, 2228},       {IDC_SNAPSHOT, 2229}, {IDC_STOP_ALL, 2233}, {IDC_RECORD, 2234},
    {IDC_LISTEN, 2232},      {IDC_VIEW, 2231},     {IDC_PLAY, 2235},     {IDC_PAUSE, 2236},
    {IDC_STOP, 2237},        {IDC_FRAME, 2238},    {IDC_FASTER, 2239},   {IDC_PTZ_UP, 2240},
    {IDC_PTZ_DOWN, 2241},    {IDC_PTZ_LEFT, 2242}, {IDC_PTZ_RIGHT, 2243}, {IDC_PTZ_TELE, 2244},
    {IDC_PTZ_WIDE, 2245},    {IDC_PTZ_OPEN, 2246}, {IDC_PTZ_CLOSE, 2247}, {IDC_PTZ_FAR, 2248},
    {IDC_PTZ_NEAR, 2249}};

}  // namespace

void CMainViewDlg::MapViewCommands() {
  MapCommand(ID_TREE_REMOTE_FILES, [this] {
    const HTREEITEM item = saved_item_;
    const TreeItemData* data = ItemData(item);
    if (data == nullptr || data->camera == 255) return;
    CSelectDateDlg dialog(this);
    if (dialog.DoModal() != IDOK) return;
    // The item may have gone with its server while the dialog was open.
    if (ItemData(item) == nullptr) return;
    const auto& day = dialog.Date();
    RequestRemoteFiles(item, day.year, day.month, day.day);
  });
  MapMessage(WM_NEW_RECORD_FOLDER, [this](WPARAM, LPARAM text) {
    if (text != 0) {
      const std::string_view ansi(reinterpret_cast<const char*>(text),
                                  ::strnlen(reinterpret_cast<const char*>(text), kRecordFolderBytes + 1));
      ChangeRecordFolder(platform::win::GbkToUtf8(
          ansi.substr(0, platform::win::GbkPrefixLength(ansi, kRecordFolderBytes))));
    }
    return LRESULT{0};
  });
  MapMessage(WM_RECORD_DRIVES_CHANGED, [this](WPARAM, LPARAM) {
    if (storage_) storage_->SyncChosenDrives();
    return LRESULT{0};
  });
  MapMessage(WM_RESERVES_CHANGED, [this](WPARAM, LPARAM) {
    if (storage_) storage_->UpdateReserves();
    return LRESULT{0};
  });
}

void CMainViewDlg::InitViewCommands() {
  record_drives_ = std::make_shared<CRecordDrives>(config_.get());
  storage_ = std::make_unique<CStorageManager>(config_.get(), record_drives_);
  storage_->SetMessageBox([this](const std::string& text, const std::string& caption) {
    MessageBox(text, caption, MB_OK);
  });
  storage_->LoadDrives();
  auto full = std::make_unique<CMenu>();
  if (full->LoadMenu(IDR_FULLSCREENMENU)) menus_[IDR_FULLSCREENMENU] = std::move(full);
  SetTimer(kStorageTimer, kStorageCheckMs);
  CreateToolTips();
}

CMenu* CMainViewDlg::PopupOf(UINT menu_id) {
  const auto it = menus_.find(menu_id);
  return it != menus_.end() && it->second ? it->second->GetSubMenu(0) : nullptr;
}

void CMainViewDlg::CreateToolTips() {
  tooltips_.Create(this, TTS_ALWAYSTIP | TTS_NOPREFIX);
  for (const Tip& tip : kTips) {
    CWnd* button = GetDlgItem(static_cast<int>(tip.button));
    if (button == nullptr) continue;
    CRect area;
    button->GetClientRect(&area);
    tooltips_.AddTool(button, tip.text, &area, tip.button);
  }
  tooltips_.Activate(TRUE);
}

void CMainViewDlg::OnTimer(UINT_PTR id) {
  if (id == kStorageTimer) {
    CheckStorage();
    return;
  }
  CDialog::OnTimer(id);
}

// ---- tree menus ----------------------------------------------------------------------------

void CMainViewDlg::ShowItemMenu(HTREEITEM item, POINT cursor) {
  const TreeItemData* data = ItemData(item);
  if (data == nullptr) return;
  const HTREEITEM parent = tree_.GetParentItem(item);
  const bool recording_item = parent != nullptr && tree_.GetParentItem(parent) != nullptr;
  CMenu* popup = PopupOf(recording_item ? IDR_TREEFILEMENU : IDR_TREEMENU);
  if (popup == nullptr) return;
  if (recording_item) {
    ApplyTreeFileMenuRules(*popup, data->playing);
  } else {
    ApplyTreeMenuRules(*popup, data->playing);
  }
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
}

// ---- recording -----------------------------------------------------------------------------

void CMainViewDlg::CheckStorage() {
  if (!storage_ || record_folder_.empty()) return;
  std::string folder;
  if (!storage_->ChooseRecordFolder(record_folder_[0], &folder, {})) return;
  const std::string ansi = platform::win::Utf8ToGbkCut(folder, kRecordFolderBytes);
  SendMessage(WM_NEW_RECORD_FOLDER, 0, reinterpret_cast<LPARAM>(ansi.c_str()));
}

void CMainViewDlg::ChangeRecordFolder(const std::string& folder) { record_folder_ = folder; }

}  // namespace vantor
