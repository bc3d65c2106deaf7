// The main view's commands on cameras, recordings and screens: the pop-up menus and their rules,
// the PTZ pad, local recording (per screen, all at once, the record folder and the storage
// check), snapshots and printing, listening, and the buttons' tips.

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <iterator>
#include <tuple>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/hover_buttons.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/main_view_menus.h"
#include "browsercontrol/settings_dlg.h"
#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "browsercontrol/view_dlg.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// Tooltip styles: shown even when the window is inactive, and with '&' left as it is in the text.
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;

// OnTimer tells this timer apart by its id; CheckStorage then runs once every 60 000 ms, that is,
// once a minute.
constexpr UINT_PTR kStorageTimer = 1001;
constexpr UINT kStorageCheckMs = 60'000;
// The record folder keeps 127 bytes and its terminator.
constexpr std::size_t kRecordFolderBytes = 127;

// The PTZ pad: each hold button's command code.
struct PtzButton {
  UINT id;
  int code;
};
// The codes 0 to 9 travel as lParam of WM_HOLD_BUTTON_DOWN and reach SendPtz unchanged; the index
// in this table is the index into ptz_buttons_.
constexpr PtzButton kPtzPad[] = {{IDC_PTZ_UP, 0},   {IDC_PTZ_DOWN, 1}, {IDC_PTZ_LEFT, 2},  {IDC_PTZ_RIGHT, 3},
                                 {IDC_PTZ_FAR, 4},  {IDC_PTZ_NEAR, 5}, {IDC_PTZ_WIDE, 6},  {IDC_PTZ_TELE, 7},
                                 {IDC_PTZ_CLOSE, 8}, {IDC_PTZ_OPEN, 9}};
// Keeps this table and the button array the same size, so the set-up loop in InitViewCommands
// never goes past either one.
static_assert(std::size(kPtzPad) == std::tuple_size_v<decltype(CMainViewDlg::PtzButtons{})>);

struct Tip {
  UINT button;
  UINT text;
};
// Each text is a string resource id, and each button's id also serves as its tool id in
// CreateToolTips.
constexpr Tip kTips[] = {
    {IDC_FULL_SCREEN, 2223}, {IDC_SETTINGS, 2227}, {IDC_CONNECT, 2226}, {IDC_OPEN, 2230},
    {IDC_PRINT, 2228},       {IDC_SNAPSHOT, 2229}, {IDC_STOP_ALL, 2233}, {IDC_RECORD, 2234},
    {IDC_LISTEN, 2232},      {IDC_VIEW, 2231},     {IDC_PLAY, 2235},     {IDC_PAUSE, 2236},
    {IDC_STOP, 2237},        {IDC_FRAME, 2238},    {IDC_FASTER, 2239},   {IDC_PTZ_UP, 2240},
    {IDC_PTZ_DOWN, 2241},    {IDC_PTZ_LEFT, 2242}, {IDC_PTZ_RIGHT, 2243}, {IDC_PTZ_TELE, 2244},
    {IDC_PTZ_WIDE, 2245},    {IDC_PTZ_OPEN, 2246}, {IDC_PTZ_CLOSE, 2247}, {IDC_PTZ_FAR, 2248},
    {IDC_PTZ_NEAR, 2249}};

}  // namespace

// Tree menu commands act on saved_item_ and screen menu commands act on MenuScreen(), so a command
// chosen later still reaches the item or screen it was opened for.
void CMainViewDlg::MapViewCommands() {
  MapCommand(ID_TREE_REMOTE_FILES, [this] {
    const HTREEITEM item = saved_item_;
    const TreeItemData* data = ItemData(item);
    // Items whose camera is 255 are skipped here, as they are in the other tree commands.
    if (data == nullptr || data->camera == 255) return;
    CSelectDateDlg dialog(this);
    if (dialog.DoModal() != IDOK) return;
    // The item may have gone with its server while the dialog was open.
    if (ItemData(item) == nullptr) return;
    const auto& day = dialog.Date();
    RequestRemoteFiles(item, day.year, day.month, day.day);
  });
  // A double click on the tree toggles the clicked camera; the notification's result is set to 0.
  MapNotify(IDC_TREE, NM_DBLCLK, [this](NMHDR*, LRESULT* result) {
    OnTreeDoubleClick();
    *result = 0;
  });
  // Opens a camera only if it is not already playing and is a direct child of a server.
  MapCommand(ID_TREE_PLAY, [this] {
    const TreeItemData* data = ItemData(saved_item_);
    if (data != nullptr && data->playing == 0 && IsCameraItem(saved_item_)) ShowItem(saved_item_);
  });
  MapCommand(ID_TREE_STOP, [this] { HideItem(saved_item_); });
  MapCommand(ID_FILE_PLAY, [this] {
    if (ItemData(saved_item_) != nullptr) PlayRecordingItem(saved_item_, CurrentScreen(), false);
  });
  // Pauses the screen recorded in the item, and only while the item is marked playing.
  MapCommand(ID_FILE_PAUSE, [this] {
    const TreeItemData* data = ItemData(saved_item_);
    if (data != nullptr && data->playing != 0) PauseScreen(data->screen);
  });
  MapCommand(ID_FILE_STOP, [this] { HideItem(saved_item_); });
  MapCommand(ID_FILE_DELETE, [this] {
    const HTREEITEM item = saved_item_;
    const TreeItemData* data = ItemData(item);
    if (data == nullptr || data->camera == 255) return;
    // A recording being opened on its screen is stopped too: its stream must not outlive it.
    if (data->playing != 0) StopScreen(data->screen);
    DeleteItem(item);
  });

  // The screen menu acts on the screen at the point of its right click, and so do the full-screen
  // menu's commands, which come back from that window as messages.
  MapCommand(ID_SCREEN_PLAY, [this] { PlayScreen(MenuScreen()); });
  MapCommand(ID_SCREEN_PAUSE, [this] { PauseScreen(MenuScreen()); });
  MapCommand(ID_SCREEN_STOP, [this] { StopScreen(MenuScreen()); });
  MapCommand(ID_SCREEN_SNAPSHOT, [this] { SnapshotScreen(MenuScreen(), false); });
  MapCommand(ID_SCREEN_PRINT, [this] { SnapshotScreen(MenuScreen(), true); });
  // lParam holds the point that ForwardMouse packed; the short casts restore negative coordinates
  // before the menu is placed.
  MapMessage(WM_FULLSCREEN_RBUTTONDOWN, [this](WPARAM, LPARAM point) {
    ShowFullScreenMenu(CPoint(static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))));
    return LRESULT{0};
  });
  struct ScreenMessage {
    UINT message;
    void (CMainViewDlg::*action)(int);
  };
  // Each full-screen message calls one screen action on the screen under the last menu point.
  for (const ScreenMessage m : {ScreenMessage{WM_FULLSCREEN_STOP, &CMainViewDlg::StopScreen},
                                ScreenMessage{WM_FULLSCREEN_RECORD_START, &CMainViewDlg::StartRecording},
                                ScreenMessage{WM_FULLSCREEN_RECORD_STOP, &CMainViewDlg::StopRecording},
                                ScreenMessage{WM_FULLSCREEN_PAUSE, &CMainViewDlg::PauseScreen},
                                ScreenMessage{WM_FULLSCREEN_PLAY, &CMainViewDlg::PlayScreen}}) {
    MapMessage(m.message, [this, action = m.action](WPARAM, LPARAM) {
      (this->*action)(MenuScreen());
      return LRESULT{0};
    });
  }
  MapMessage(WM_FULLSCREEN_SNAPSHOT, [this](WPARAM, LPARAM) {
    SnapshotScreen(MenuScreen(), false);
    return LRESULT{0};
  });
  MapMessage(WM_FULLSCREEN_PRINT, [this](WPARAM, LPARAM) {
    SnapshotScreen(MenuScreen(), true);
    return LRESULT{0};
  });
  // The settings dialog works on the shared configuration and is modal, so it blocks this view
  // until it closes.
  MapCommand(IDC_SETTINGS, [this] {
    CSettingsDlg settings(this, *config_);
    settings.DoModal();
  });
  MapCommand(IDC_VIEW, [this] {
    CViewDlg view(*this);
    view.DoModal();
  });
  MapCommand(IDC_SNAPSHOT, [this] { SnapshotScreen(CurrentScreen(), false); });
  MapCommand(IDC_PRINT, [this] { SnapshotScreen(CurrentScreen(), true); });

  // The record menu lists screens; ID_RECORD_SCREEN_FIRST + n toggles screen n, so the 16 ids map
  // to screens 0 to 15. For example, ID_RECORD_SCREEN_FIRST + 3 starts or stops recording on
  // screen 3.
  MapCommand(IDC_RECORD, [this] { ShowScreenListMenu(IDR_RECORDMENU); });
  MapCommandRange(ID_RECORD_SCREEN_FIRST, ID_RECORD_SCREEN_FIRST + 15, [this](UINT id) {
    const int screen = static_cast<int>(id - ID_RECORD_SCREEN_FIRST);
    if (IsScreenRecording(screen)) {
      StopRecording(screen);
    } else {
      StartRecording(screen);
    }
  });
  MapCommand(ID_RECORD_ALL, [this] { RecordAll(); });
  MapCommand(IDC_LISTEN, [this] { ShowScreenListMenu(IDR_LISTENAUDIOMENU); });
  // Choosing the screen already being heard mutes it (-1 means none); another screen is taken only
  // when its facts say it is busy.
  MapCommandRange(ID_LISTEN_SCREEN_FIRST, ID_LISTEN_SCREEN_FIRST + 15, [this](UINT id) {
    const int screen = static_cast<int>(id - ID_LISTEN_SCREEN_FIRST);
    if (g_ListenScreen.load() == screen) {
      g_ListenScreen = -1;
    } else if (FactsOf(screen).Busy()) {
      g_ListenScreen = screen;
    }
  });
  MapCommand(ID_LISTEN_MUTE, [] { g_ListenScreen = -1; });

  // A press sends its button's code, and any release sends kPtzStop, whichever button was held.
  MapMessage(WM_HOLD_BUTTON_DOWN, [this](WPARAM, LPARAM code) {
    SendPtz(static_cast<int>(code));
    return LRESULT{0};
  });
  MapMessage(WM_HOLD_BUTTON_UP, [this](WPARAM, LPARAM) {
    SendPtz(kPtzStop);
    return LRESULT{0};
  });
  // lParam points at GBK text. strnlen reads at most 128 bytes, so text without a terminator
  // cannot be read past that; GbkPrefixLength then keeps at most 127 bytes before the text is
  // converted to UTF-8. FinishStorageCheck sends this message synchronously, so the buffer lives
  // until this handler returns.
  MapMessage(WM_RECORD_FOLDER_MOVED, [this](WPARAM, LPARAM text) {
    if (text != 0) {
      const std::string_view ansi(reinterpret_cast<const char*>(text),
                                  ::strnlen(reinterpret_cast<const char*>(text), kRecordFolderBytes + 1));
      ChangeRecordFolder(platform::win::GbkToUtf8(
          ansi.substr(0, platform::win::GbkPrefixLength(ansi, kRecordFolderBytes))));
    }
    return LRESULT{0};
  });
  MapMessage(WM_RECORD_DRIVES_CHANGED, [this](WPARAM, LPARAM) {
    // The settings may have pointed drive letters at other folders: the space checks and the
    // recordings opened from now on use the new map (running ones keep theirs until restarted).
    record_drives_ = std::make_shared<CRecordDrives>(config_.get());
    // storage_ stays empty until InitViewCommands has run, so the new drive map is only stored.
    if (storage_) {
      storage_->SetDrives(record_drives_);
      storage_->SyncChosenDrives();
    }
    return LRESULT{0};
  });
  MapMessage(WM_RECORD_RESERVES_CHANGED, [this](WPARAM, LPARAM) {
    if (storage_) storage_->UpdateReserves();
    return LRESULT{0};
  });
}

// The order matters: the folder is made before the manager measures it, the manager receives its
// drives and the files being written before LoadDrives, and the timer starts only once storage_
// exists.
void CMainViewDlg::InitViewCommands() {
  // A new user's drive c is there from the start: the storage check and the record settings
  // measure it instead of taking a missing folder for a full disk.
  record_drives_->MakeFolder('c');
  storage_ = std::make_unique<CStorageManager>(config_.get(), record_drives_);
  // Full drives are told in the box that closes itself, so an unattended control records on.
  storage_->SetMessageBox([this](const std::string& text, const std::string& caption) {
    CCountdownDlg box(this);
    box.SetText(text, caption);
    box.DoModal();
  });
  storage_->SetRecordingFiles(recording_files_);
  storage_->LoadDrives();
  // Each PTZ button is subclassed, aimed at this window with its code, and given the pictures for
  // its id.
  for (std::size_t i = 0; i < std::size(kPtzPad); ++i) {
    ptz_buttons_[i].SubclassDlgItem(kPtzPad[i].id, this);
    ptz_buttons_[i].SetTarget(m_hWnd, kPtzPad[i].code);
    const ButtonFaces faces = PtzButtonFaces(kPtzPad[i].id);
    ptz_buttons_[i].LoadBitmaps(faces.normal, faces.pressed);
  }
  SetTimer(kStorageTimer, kStorageCheckMs);
  CreateToolTips();
}

// Returns the first submenu of a loaded menu resource, or null if that menu is not loaded.
CMenu* CMainViewDlg::PopupOf(UINT menu_id) {
  const auto it = menus_.find(menu_id);
  return it != menus_.end() && it->second ? it->second->GetSubMenu(0) : nullptr;
}

// Each tip covers its button's whole client area; buttons missing from the dialog get no tip.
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
  // An item with a grandparent (server, then camera, then recording) gets the file menu; any other
  // item gets the tree menu. Both have their entries set from the item's playing value.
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
  // Only one check runs at a time: the thread stays joinable until FinishStorageCheck or
  // StopStorageCheck joins it. With no manager or no record folder, nothing is checked.
  if (!storage_ || record_folder_.empty() || storage_check_.joinable()) return;
  // Measuring and deleting can take long: a copy of the manager does it on the worker, so the
  // settings may change the manager meanwhile. It asks for the files being written when it
  // deletes, so a file begun meanwhile is kept too.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared with the worker; StopStorageCheck sets it and then waits for the worker.
  storage_check_stop_ = stop;
  // The worker gets its own copy of the manager, the first character of the record folder, and the
  // window handle instead of this pointer.
  storage_check_ = std::thread([check = *storage_, current = record_folder_[0], stop,
                                view = m_hWnd] {
    const StorageVerdict verdict = check.Check(current, stop.get());
    // A stopped check posts nothing. A posted result reaches the view only if the handle still
    // maps to a CMainViewDlg on the GUI thread.
    if (stop->load()) return;
    platform::ui::PostToGuiThread([view, verdict] {
      if (auto* v = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(view))) v->FinishStorageCheck(verdict);
    });
  });
}

// Joins the finished worker first, so the next timer tick can start a new check. Apply returns
// true only when it has chosen a new folder; that folder is cut to 127 GBK bytes and sent
// synchronously, so ansi outlives the handler.
void CMainViewDlg::FinishStorageCheck(const StorageVerdict& verdict) {
  if (storage_check_.joinable()) storage_check_.join();
  ++storage_checks_done_;
  if (verdict.kind == StorageVerdict::Kind::kRoom) record_room_->Announce();
  std::string folder;
  if (!storage_->Apply(verdict, &folder)) return;
  const std::string ansi = platform::win::Utf8ToGbkCut(folder, kRecordFolderBytes);
  SendMessage(WM_RECORD_FOLDER_MOVED, 0, reinterpret_cast<LPARAM>(ansi.c_str()));
}

// Sets the flag the worker's Check receives, then blocks until the worker returns.
void CMainViewDlg::StopStorageCheck() {
  if (!storage_check_.joinable()) return;
  storage_check_stop_->store(true);
  storage_check_.join();
}

// Every recording goes on in the new folder: stopped, pointed there and started again.
void CMainViewDlg::ChangeRecordFolder(const std::string& folder) {
  record_folder_ = folder;
  // Every slot up to kSlotCount is visited, not only the visible screens; slots without a stream
  // client are skipped.
  for (int screen = 0; screen < kSlotCount; ++screen) {
    CStreamClient* client = StreamClientOf(screen);
    if (client == nullptr) continue;
    const bool was_recording = client->IsRecording();
    // A recording is stopped before the folder changes and restarted after, so its next file opens
    // in the new folder.
    if (was_recording) client->StopRecord();
    client->SetRecordFolder(folder);
    if (was_recording) client->StartRecord();
  }
}

void CMainViewDlg::StartRecording(int screen) {
  CStreamClient* client = StreamClientOf(screen);
  // Starting twice is a no-op; the tree icon is updated only when the recording really starts.
  if (client == nullptr || client->IsRecording()) return;
  client->StartRecord();
  ShowItemState(screen);
}

void CMainViewDlg::StopRecording(int screen) {
  CStreamClient* client = StreamClientOf(screen);
  // Stopping a screen that is not recording is a no-op; otherwise the tree icon is updated.
  if (client == nullptr || !client->IsRecording()) return;
  client->StopRecord();
  ShowItemState(screen);
}

// 所有 starts recording on every visible live or remote screen, or, when checked, stops it.
void CMainViewDlg::RecordAll() {
  CMenu* popup = PopupOf(IDR_RECORDMENU);
  if (popup == nullptr) return;
  // The menu item's check mark is the only memory of the toggle. The visible screens number
  // Split() squared: a split of 3 visits screens 0 to 8.
  const bool checked = (popup->GetMenuState(ID_RECORD_ALL, MF_BYCOMMAND) & MF_CHECKED) != 0;
  for (int screen = 0; screen < Split() * Split(); ++screen) {
    if (checked) {
      StopRecording(screen);
    } else {
      StartRecording(screen);
    }
  }
  // The check mark flips after the loop, so the next choice does the opposite.
  popup->CheckMenuItem(ID_RECORD_ALL, MF_BYCOMMAND | (checked ? MF_UNCHECKED : MF_CHECKED));
}

void CMainViewDlg::ClearRecordAllCheck() {
  // Removes the check mark, so the next Record All starts recording again.
  if (CMenu* popup = PopupOf(IDR_RECORDMENU)) popup->CheckMenuItem(ID_RECORD_ALL, MF_BYCOMMAND | MF_UNCHECKED);
}

// ---- screens -------------------------------------------------------------------------------

ScreenFacts CMainViewDlg::FactsOf(int screen) const {
  ScreenFacts facts;
  const int state = GetScreenState(screen);
  // A screen whose state is zero or negative gives default facts.
  if (state <= 0) return facts;
  facts.state = state;
  // A stream client is looked for before a local player; only a stream client can report
  // recording.
  if (const CStreamClient* client = StreamClientOf(screen)) {
    facts.object = true;
    facts.play = client->state.load();
    facts.recording = client->IsRecording();
  } else if (const CDvfFilePlayer* player = LocalPlayer(screen)) {
    facts.object = true;
    facts.play = player->state.load();
  }
  return facts;
}

void CMainViewDlg::ShowItemState(int screen) {
  const HTREEITEM item = FindItemOfScreen(screen);
  const CStreamClient* client = StreamClientOf(screen);
  if (item == nullptr || client == nullptr) return;
  // Only a remote file stream counts as paused here: the item gets playing 2 and a paused icon;
  // otherwise it gets playing 1. Recording picks between the two icons of each pair.
  const bool paused = RemoteClient(screen) != nullptr && client->state.load() == CStreamClient::kStatePaused;
  const bool recording = client->IsRecording();
  item_data_[item]->playing = paused ? 2 : 1;
  SetItemImage(item, paused ? (recording ? kImageCameraPausedRecording : kImageCameraPaused)
                            : (recording ? kImageCameraPlayingRecording : kImageCameraPlaying));
}

void CMainViewDlg::PlayScreen(int screen) {
  if (CRemoteFileStreamClient* remote = RemoteClient(screen)) {
    int paused = CStreamClient::kStatePaused;
    // The state moves only from paused to playing; a remote stream in any other state keeps its
    // state and is not repainted.
    if (!remote->state.compare_exchange_strong(paused, CStreamClient::kStatePlaying)) return;
    ShowItemState(screen);
  } else if (CDvfFilePlayer* player = LocalPlayer(screen)) {
    int paused = CDvfFilePlayer::kStatePaused;
    // The exchange's result is ignored for a local player, so its screen is repainted either way.
    player->state.compare_exchange_strong(paused, CDvfFilePlayer::kStatePlaying);
  } else {
    return;
  }
  RepaintScreen(screen);
}

void CMainViewDlg::PauseScreen(int screen) {
  if (CRemoteFileStreamClient* remote = RemoteClient(screen)) {
    const int s = remote->state.load();
    // A remote stream that is stopped, already paused or finished stays as it is, and nothing is
    // repainted.
    if (s == CStreamClient::kStateStopped || s == CStreamClient::kStatePaused ||
        s == CStreamClient::kStateFinished) {
      return;
    }
    remote->state = CStreamClient::kStatePaused;
    ShowItemState(screen);
  } else if (CDvfFilePlayer* player = LocalPlayer(screen)) {
    const int s = player->state.load();
    // A local player that is stopped or only created is not paused.
    if (s == CDvfFilePlayer::kStateStopped || s == CDvfFilePlayer::kStateCreated) return;
    player->state = CDvfFilePlayer::kStatePaused;
  } else {
    return;
  }
  RepaintScreen(screen);
}

// The picture is copied under the player's picture lock: the screen neither pauses nor waits,
// and a paused screen stays paused.
void CMainViewDlg::SnapshotScreen(int screen, bool print) {
  std::optional<LastPicture::Copy> picture;
  if (const CStreamClient* client = StreamClientOf(screen)) {
    const int s = client->state.load();
    // Stopped or finished streams, and players that are stopped or only created, give no snapshot;
    // when there is no picture, nothing is saved or printed.
    if (s == CStreamClient::kStateStopped || s == CStreamClient::kStateFinished) return;
    picture = client->CopyPicture();
  } else if (const CDvfFilePlayer* player = LocalPlayer(screen)) {
    const int s = player->state.load();
    if (s == CDvfFilePlayer::kStateStopped || s == CDvfFilePlayer::kStateCreated) return;
    picture = player->CopyPicture();
  }
  if (!picture) return;
  if (print) {
    snapshot_.PrintFrame(picture->width, picture->height, picture->yuy2.data());
  } else {
    snapshot_.SaveSnapshotAs(picture->width, picture->height, picture->yuy2.data());
  }
}

// menu_point_ is the point stored by the last right click, measured in the picture's coordinates.
int CMainViewDlg::MenuScreen() const { return ScreenAt(PictureRect(), menu_point_, false); }

void CMainViewDlg::OnRButtonDown(UINT flags, CPoint point) {
  CDialog::OnRButtonDown(flags, point);
  // In full screen, the full-screen window sends its own right clicks, so this view ignores them.
  if (IsFullScreen() || VideoArea().m_hWnd == nullptr) return;
  // The point in the video area's own coordinates.
  CPoint local = point;
  // Converts the point from dialog client coordinates to video area client coordinates by way of
  // screen coordinates.
  ClientToScreen(&local);
  VideoArea().ScreenToClient(&local);
  CRect area;
  VideoArea().GetClientRect(&area);
  if (!area.PtInRect(local)) return;
  // Stored before the screen is found, so the menu's commands later resolve the same screen
  // through MenuScreen.
  menu_point_ = local;
  const int screen = ScreenAt(area, local, false);
  CMenu* popup = PopupOf(IDR_SCREENMENU);
  if (screen < 0 || popup == nullptr) return;
  ApplyScreenMenuRules(*popup, FactsOf(screen));
  CPoint at = point;
  ClientToScreen(&at);
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
}

void CMainViewDlg::ShowFullScreenMenu(CPoint point) {
  // The point is in the full-screen dialog's client coordinates. The menu is owned by that dialog,
  // so its commands return here as the messages its constructor forwards.
  if (!full_screen_dlg_ || full_screen_dlg_->m_hWnd == nullptr) return;
  menu_point_ = point;
  const int screen = ScreenAt(PictureRect(), point, false);
  CMenu* popup = full_screen_dlg_->Menu()->GetSubMenu(0);
  if (screen < 0 || popup == nullptr) return;
  ApplyFullScreenMenuRules(*popup, FactsOf(screen));
  CPoint at = point;
  full_screen_dlg_->ClientToScreen(&at);
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, full_screen_dlg_.get());
}

void CMainViewDlg::ShowScreenListMenu(UINT menu_id) {
  CMenu* popup = PopupOf(menu_id);
  if (popup == nullptr) return;
  // Facts are gathered for all kSlotCount slots; the menu builder is given Split() along with
  // them.
  std::array<ScreenFacts, kSlotCount> facts;
  for (int screen = 0; screen < kSlotCount; ++screen) facts[screen] = FactsOf(screen);
  if (menu_id == IDR_RECORDMENU) {
    BuildRecordMenu(*popup, Split(), facts);
  } else {
    BuildListenMenu(*popup, Split(), facts, g_ListenScreen.load());
  }
  POINT cursor{};
  ::GetCursorPos(&cursor);
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
}

// ---- the tree's cameras and recordings -----------------------------------------------------

bool CMainViewDlg::IsCameraItem(HTREEITEM item) const {
  const TreeItemData* data = ItemData(item);
  const HTREEITEM parent = item != nullptr ? tree_.GetParentItem(item) : nullptr;
  // A camera item has a server parent that is itself a root, and a camera other than 255.
  return data != nullptr && data->camera != 255 && parent != nullptr && tree_.GetParentItem(parent) == nullptr;
}

// Opens a camera or a recording item on the current screen and marks it playing there.
void CMainViewDlg::ShowItem(HTREEITEM item) {
  // Anything that is not a camera item is played as a recording on the current screen.
  if (!IsCameraItem(item)) {
    PlayRecordingItem(item, CurrentScreen(), false);
    return;
  }
  TreeItemData* data = item_data_[item].get();
  const HTREEITEM server_item = tree_.GetParentItem(item);
  const std::string server_text = tree_.GetItemText(server_item);
  const std::string text = tree_.GetItemText(item);
  const auto dashes = text.find("--");
  // The name is the text after "--": "3--Gate" gives "Gate"; text without "--" is used whole.
  const std::string name = dashes == std::string::npos ? text : text.substr(dashes + 2);
  int used = -1;
  // A server text without a dot is treated as a device ID and opened through its relay; otherwise
  // a session must match the item's address and port.
  if (server_text.find('.') == std::string::npos) {
    // A device reached by ID: through its relay connector.
    if (!OpenLiveRelay(server_text, data->camera, name, CurrentScreen(), &used)) return;
  } else {
    const int session = FindSession(data->address, data->port);
    if (session < 0) return;
    if (!OpenLiveOn(session, data->camera, name, CurrentScreen(), &used)) return;
  }
  // used receives the screen that was actually opened, which may differ from the current one; the
  // item remembers it for pause and stop.
  data->screen = static_cast<std::uint8_t>(used);
  data->playing = 1;
  SetItemImage(item, kImageCameraPlaying);
}

void CMainViewDlg::HideItem(HTREEITEM item) {
  const TreeItemData* data = ItemData(item);
  if (data == nullptr || data->camera == 255 || data->playing == 0) return;
  StopScreen(data->screen);
}

void CMainViewDlg::OnTreeDoubleClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  tree_.ScreenToClient(&cursor);
  UINT flags = 0;
  const HTREEITEM item = tree_.HitTest(CPoint(cursor.x, cursor.y), &flags);
  // Clicks on the expand button, or anywhere off the item itself, are ignored.
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON) || !(flags & TVHT_ONITEM)) return;
  const TreeItemData* data = ItemData(item);
  if (data == nullptr || data->camera == 255) return;
  if (data->playing != 0) {
    HideItem(item);
  } else {
    ShowItem(item);
  }
}

// ---- PTZ -----------------------------------------------------------------------------------

// Only a live screen reached by address has a session to carry the command; it goes out on the
// session's sender thread.
void CMainViewDlg::SendPtz(int code) {
  const CStreamClient* client = LiveClient(CurrentScreen());
  in_addr address{};
  // The code must fit the 16-bit field, and the client's server address must parse as a dotted
  // IPv4 address.
  if (client == nullptr || code < 0 || code > 0xFFFF ||
      ::inet_pton(AF_INET, client->ServerAddress().c_str(), &address) != 1) {
    return;
  }
  for (const auto& session : sessions_) {
    // A session matches when its port is one below the stream's port: session port 5000 pairs with
    // stream port 5001. Only the first match is sent the command.
    if (!session || session->Address() != address.s_addr || session->Port() + 1 != client->ServerPort()) continue;
    const PtzCommand command =
        BuildPtzCommand(static_cast<std::uint8_t>(client->Camera()), static_cast<std::uint16_t>(code));
    session->Post({command.begin(), command.end()});
    return;
  }
}

}  // namespace vantor
