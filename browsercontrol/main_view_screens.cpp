// The screens of the main view: the 25 slots and what opens, stops, moves and shows them.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/render/video_render.h"
#include "platform/net/address.h"
#include "platform/ui/resources.h"

namespace vantor {
namespace {

constexpr COLORREF kScreenBackground = RGB(10, 10, 10);
constexpr int kIdlePaneWidth = 704;
constexpr int kIdlePaneHeight = 576;
constexpr int kStreamChoiceBySize = 2;

std::string Dotted(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return platform::net::ToString(a);
}

bool InSlotRange(int screen) { return screen >= 0 && screen < kSlotCount; }

}  // namespace

// One open on a worker. The renderer is held until the client is gone: the client may draw
// into it before the window thread installs it.
struct CMainViewDlg::OpenJob {
  std::uint64_t serial = 0;
  int slot = -1;
  ScreenState kind = kScreenLive;
  HWND view = nullptr;
  std::string address;
  int port = 0;
  int channel = 0;
  int stream_index = 0;
  UINT failure_text = 0;  // 0: the client tells its failure itself
  bool opened = false;
  std::shared_ptr<engine::CVideoRender> render;
  std::unique_ptr<CStreamClient> client;
  CRemoteFileStreamClient* remote = nullptr;  // the client, when it plays a recorder's file
};

static CPoint PointOf(LPARAM lParam) { return CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); }

void CMainViewDlg::MapScreenMessages() {
  MapMessage(WM_STREAM_LOST, [this](WPARAM w, LPARAM l) { return OnStreamLost(w, l); });
  MapMessage(WM_REMOTE_FILE_END, [this](WPARAM w, LPARAM l) { return OnStreamEnded(w, l); });
  MapMessage(WM_STREAM_THREAD_FAULT, [this](WPARAM w, LPARAM l) { return OnStreamEnded(w, l); });
  MapMessage(WM_LOCAL_FILE_END, [this](WPARAM w, LPARAM l) { return OnLocalFileEnded(w, l); });
  // From the full-screen window, whatever window has the focus.
  MapMessage(WM_FULLSCREEN_LEAVE, [this](WPARAM, LPARAM) {
    select_point_ = CPoint(1, 1);
    LeaveFullScreen();
    return 0;
  });
  MapMessage(WM_FULLSCREEN_LBUTTONDOWN, [this](WPARAM, LPARAM l) {
    if (full_screen_) SelectScreen(PointOf(l), true);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_PAINT, [this](WPARAM, LPARAM l) {
    if (CDC* dc = CDC::FromHandle(reinterpret_cast<HDC>(l)); dc != nullptr && full_screen_dlg_) {
      CRect area;
      full_screen_dlg_->Picture()->GetClientRect(&area);
      PaintScreens(*dc, area, true);
    }
    return 0;
  });
  MapMessage(WM_FULLSCREEN_DBLCLK, [this](WPARAM, LPARAM l) {
    if (full_screen_ && full_screen_dlg_) ToggleEnlarge(full_screen_dlg_->Picture(), PointOf(l).x, PointOf(l).y);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_LBUTTONUP, [this](WPARAM, LPARAM l) {
    if (full_screen_) EndDrag(PointOf(l), true);
    return 0;
  });
  MapMessage(WM_FULLSCREEN_MOUSEMOVE, [this](WPARAM, LPARAM l) {
    if (full_screen_) DragTo(PointOf(l), true);
    return 0;
  });
  MapCommand(IDC_SPLIT1, [this] { SetSplit(1); });
  MapCommand(IDC_SPLIT4, [this] { SetSplit(2); });
  MapCommand(IDC_SPLIT9, [this] { SetSplit(3); });
  MapCommand(IDC_SPLIT16, [this] { SetSplit(4); });
  MapCommand(IDC_FULL_SCREEN, [this] { EnterFullScreen(); });
  MapCommand(ID_SCREEN_FULLSCREEN, [this] { EnterFullScreen(); });
  MapCommand(IDC_STOP_ALL, [this] { AskStopAll(); });
  for (UINT id : {IDC_PLAY, IDC_PAUSE, IDC_STOP, IDC_FASTER, IDC_FRAME}) {
    MapCommand(id, [this, id] { PlaybackCommand(id); });
  }
}

// ---- the renderer ----------------------------------------------------------------------------

void CMainViewDlg::CreateRenderer() {
  render_ = std::make_shared<engine::CVideoRender>(video_area_.m_hWnd, kScreenBackground);
  for (int pane = 0; pane < kSlotCount; ++pane) render_->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, pane);
  render_->SetPaneCount(split_ * split_);
  if (render_->CreateAllSurfaces() < 0) {
    MessageBox(LoadString(IDS_CREATE_SCREENS_FAILED), LoadString(IDS_CAPTION_FAILED), MB_OK);
  }
}

int CMainViewDlg::StreamChoice() const {
  const int choice = config_ ? config_->ReadInt("setting", "stream", kStreamChoiceBySize) : kStreamChoiceBySize;
  if (choice == 0 || choice == 1) return choice;
  return enlarged_ ? 0 : 1;
}

// ---- reading the slots -----------------------------------------------------------------------

int CMainViewDlg::GetScreenState(int screen) const { return InSlotRange(screen) ? slots_[screen].state : -1; }

bool CMainViewDlg::IsScreenOpening(int screen) const { return InSlotRange(screen) && slots_[screen].opening != 0; }

CStreamClient* CMainViewDlg::LiveClient(int screen) const {
  return InSlotRange(screen) ? slots_[screen].live.get() : nullptr;
}

CRemoteFileStreamClient* CMainViewDlg::RemoteClient(int screen) const {
  return InSlotRange(screen) ? slots_[screen].remote.get() : nullptr;
}

CDvfFilePlayer* CMainViewDlg::LocalPlayer(int screen) const {
  return InSlotRange(screen) ? slots_[screen].local.get() : nullptr;
}

CStreamClient* CMainViewDlg::StreamClientOf(int screen) const {
  if (CStreamClient* live = LiveClient(screen)) return live;
  return RemoteClient(screen);
}

bool CMainViewDlg::IsScreenRecording(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  return client != nullptr && client->IsRecording();
}

int CMainViewDlg::GetScreenLinkState(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  if (client == nullptr) return 0;
  return client->IsLost() ? 2 : 3;
}

std::string CMainViewDlg::GetScreenRecordFile(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  return client != nullptr ? client->GetRecordFolder() : std::string();
}

HTREEITEM CMainViewDlg::FindItemOfScreen(int screen) const {
  if (!InSlotRange(screen)) return nullptr;
  for (const auto& [item, data] : item_data_) {
    if (data->camera != 255 && data->screen == screen) return item;
  }
  return nullptr;
}

void CMainViewDlg::SetItemImage(HTREEITEM item, int image) {
  if (item != nullptr) tree_.SetItemState(item, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(image)), TVIS_STATEIMAGEMASK);
}

// ---- choosing a slot -------------------------------------------------------------------------

int CMainViewDlg::FindIdleVisibleSlot(int preferred) const {
  auto free = [this](int i) { return slots_[i].state == kScreenIdle && slots_[i].opening == 0; };
  if (InSlotRange(preferred) && free(preferred)) return preferred;
  for (int i = 0; i < split_ * split_; ++i) {
    if (free(i)) return i;
  }
  return -1;
}

int CMainViewDlg::ChooseSlot(int screen) {
  const int slot = FindIdleVisibleSlot(screen);
  if (slot < 0) MessageBox(LoadString(IDS_STOP_SCREEN_FIRST), LoadString(IDS_CAPTION_PROMPT), MB_OK);
  return slot;
}

int CMainViewDlg::FindSessionByText(const std::string& address_text) const {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const auto& s = sessions_[slot];
    if (s && (s->AddressText() == address_text || Dotted(s->Address()) == address_text)) return slot;
  }
  return -1;
}

std::string CMainViewDlg::ServerNameOf(std::uint32_t address, int port) const {
  for (const ServerRecord& r : servers_) {
    if (!r.name.empty() && r.address == address && r.port == port) return r.name;
  }
  return {};
}

// ---- opening ---------------------------------------------------------------------------------

void CMainViewDlg::PrepareClient(CStreamClient& client, std::uint64_t serial) {
  const HWND self = m_hWnd;
  // Messages carry the object's serial: one that arrives after its object left the slot (or
  // moved to another) reaches no slot, or the right one.
  client.SetNotify([self, serial](unsigned message, std::uintptr_t, std::intptr_t) {
    platform::ui::PostToGuiThread([self, serial, message] {
      if (auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self))) view->OnScreenObjectMessage(message, serial);
    });
  });
  client.SetMessageBox([self](const std::string& text, const std::string& caption) {
    platform::ui::PostToGuiThread([self, text, caption] {
      if (auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self))) view->MessageBox(text, caption, MB_OK);
    });
  });
  client.SetAudio(&audio_);
  if (record_drives_) client.SetRecordFactory(ControlRecordFiles(record_drives_));
  client.SetConfig(config_.get());
  client.SetRecordFolder(record_folder_);
}

bool CMainViewDlg::OpenLive(int camera, const std::string& camera_name, const std::string& address_text, int screen,
                            int* out_screen) {
  return OpenLiveOn(FindSessionByText(address_text), camera, camera_name, screen, out_screen);
}

bool CMainViewDlg::OpenLiveOn(int session, int camera, const std::string& camera_name, int screen, int* out_screen) {
  if (!render_ || m_hWnd == nullptr || camera < 1) return false;
  const int slot = ChooseSlot(screen);
  if (slot < 0 || session < 0) return false;
  auto job = std::make_shared<OpenJob>();
  job->serial = next_screen_serial_++;
  job->slot = slot;
  job->kind = kScreenLive;
  job->view = m_hWnd;
  job->address = Dotted(sessions_[session]->Address());
  job->port = sessions_[session]->Port() + 1;
  job->channel = camera - 1;
  job->stream_index = StreamChoice();
  job->render = render_;
  job->client = std::make_unique<CStreamClient>(render_.get(), slot, false);
  PrepareClient(*job->client, job->serial);
  job->client->SetServerName(ServerNameOf(sessions_[session]->Address(), sessions_[session]->Port()));
  job->client->SetCameraName(camera_name);
  StartOpen(job);
  if (out_screen != nullptr) *out_screen = slot;
  return true;
}

bool CMainViewDlg::OpenRemoteFile(const std::string& address_text, const std::string& file_name, int camera,
                                  char drive, int screen, bool record_on_start, int* out_screen) {
  return OpenRemoteFileOn(FindSessionByText(address_text), file_name, camera, drive, screen, record_on_start,
                          out_screen);
}

bool CMainViewDlg::OpenRemoteFileOn(int session, const std::string& file_name, int camera, char drive, int screen,
                                    bool record_on_start, int* out_screen) {
  if (!render_ || m_hWnd == nullptr || camera < 1 || file_name.empty()) return false;
  const int slot = ChooseSlot(screen);
  if (slot < 0 || session < 0) return false;
  char path[256];
  std::snprintf(path, sizeof path, "%c:\\DVRfiles\\%s\\camera %02d\\%s", drive, file_name.substr(0, 8).c_str(),
                camera, file_name.c_str());
  auto job = std::make_shared<OpenJob>();
  job->serial = next_screen_serial_++;
  job->slot = slot;
  job->kind = kScreenRemoteFile;
  job->view = m_hWnd;
  job->address = Dotted(sessions_[session]->Address());
  job->port = sessions_[session]->Port() + 2;
  job->channel = camera - 1;
  job->failure_text = IDS_REMOTE_INIT_FAILED;
  job->render = render_;
  auto client = std::make_unique<CRemoteFileStreamClient>(render_.get(), path, slot, record_on_start);
  job->remote = client.get();
  job->client = std::move(client);
  PrepareClient(*job->client, job->serial);
  job->client->SetServerName(ServerNameOf(sessions_[session]->Address(), sessions_[session]->Port()));
  job->client->SetCameraName(file_name);
  StartOpen(job);
  if (out_screen != nullptr) *out_screen = slot;
  return true;
}

void CMainViewDlg::StartOpen(std::shared_ptr<OpenJob> job) {
  slots_[job->slot].opening = job->serial;
  ReapFinished(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([job, done] {
    if (job->kind == kScreenRemoteFile) {
      job->opened = job->remote->OpenFileStream(job->address, job->port, job->channel) == 1;
    } else {
      job->opened = job->client->OpenTcpStream(job->address, job->port, job->channel, job->stream_index) == 1;
    }
    const HWND view = job->view;
    platform::ui::PostToGuiThread([job, view] {
      if (auto* v = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(view))) v->FinishOpen(job);
    });
    done->store(true);
  });
  screen_workers_.push_back({std::move(worker), done});
}

void CMainViewDlg::FinishOpen(std::shared_ptr<OpenJob> job) {
  ReapFinished(false);
  ScreenSlot& slot = slots_[job->slot];
  auto retire = [this, job] {
    ScreenSlot gone;
    gone.live = std::move(job->client);
    RetireObjects(std::move(gone));
  };
  if (slot.opening != job->serial) {
    // The slot was stopped (or its server removed) while the stream opened.
    retire();
    return;
  }
  slot.opening = 0;
  if (!job->opened) {
    if (HTREEITEM item = FindItemOfScreen(job->slot)) {
      TreeItemData* data = item_data_[item].get();
      data->screen = 255;
      data->playing = 0;
      SetItemImage(item, kImageCameraIdle);
    }
    retire();
    ShowIdle(job->slot);
    RepaintScreen(job->slot);
    if (job->failure_text != 0) {
      MessageBox(LoadString(job->failure_text), LoadString(IDS_CAPTION_FAILED), MB_OK);
    }
    return;
  }
  // The renderer may have been made anew (full screen) while the stream opened.
  if (job->render != render_) job->client->SetRenderer(render_.get());
  slot.serial = job->serial;
  if (job->kind == kScreenRemoteFile) {
    job->client.release();
    slot.remote.reset(job->remote);
    slot.state = kScreenRemoteFile;
  } else {
    slot.live = std::move(job->client);
    slot.state = kScreenLive;
  }
  if (render_) render_->OpenPane(job->slot);
  RepaintScreen(job->slot);
  if (job->slot == current_screen_) UpdatePlaybackBar();
}

bool CMainViewDlg::OpenLocalFile(const std::string& path, int screen) {
  if (!render_ || m_hWnd == nullptr || !InSlotRange(screen)) return false;
  ScreenSlot& slot = slots_[screen];
  if (slot.state != kScreenIdle || slot.opening != 0) return false;
  const std::uint64_t serial = next_screen_serial_++;
  auto player = std::make_unique<CDvfFilePlayer>(render_.get(), path, screen);
  const HWND self = m_hWnd;
  player->SetNotify([self, serial](unsigned message, std::uintptr_t, std::intptr_t) {
    platform::ui::PostToGuiThread([self, serial, message] {
      if (auto* view = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(self))) view->OnScreenObjectMessage(message, serial);
    });
  });
  player->SetAudio(&audio_);
  render_->OpenPane(screen);
  if (player->Open() != 1) {
    player.reset();
    ShowIdle(screen);
    return false;
  }
  player->SetTitle(LoadString(IDS_LOCAL_PLAYBACK));
  slot.local = std::move(player);
  slot.serial = serial;
  slot.state = kScreenLocalFile;
  RepaintScreen(screen);
  if (screen == current_screen_) UpdatePlaybackBar();
  return true;
}

bool CMainViewDlg::PlayRecordingItem(HTREEITEM item, int screen, bool record_on_start) {
  const auto found = item_data_.find(item);
  if (found == item_data_.end() || found->second->camera == 255) return false;
  TreeItemData* data = found->second.get();
  const HTREEITEM camera_item = tree_.GetParentItem(item);
  const HTREEITEM server_item = camera_item != nullptr ? tree_.GetParentItem(camera_item) : nullptr;
  if (server_item == nullptr) return false;
  const std::string server_text = tree_.GetItemText(server_item);
  if (server_text.empty()) return false;
  if (data->playing == 1) return true;
  if (data->playing == 2) {
    if (CRemoteFileStreamClient* client = RemoteClient(data->screen)) {
      client->state = CStreamClient::kStatePlaying;
      data->playing = 1;
      SetItemImage(item, client->IsRecording() ? kImageCameraPlayingRecording : kImageCameraPlaying);
      return true;
    }
  }
  // Devices reached by ID have no recording items here.
  if (server_text.find('.') == std::string::npos) return false;
  const std::string file = tree_.GetItemText(item).substr(0, 64);
  const int session = FindSession(data->address, data->port);
  if (session < 0) return false;
  int used = -1;
  if (!OpenRemoteFileOn(session, file, data->camera, static_cast<char>(data->drive), screen, record_on_start,
                        &used)) {
    return false;
  }
  data->screen = static_cast<std::uint8_t>(used);
  data->playing = 1;
  SetItemImage(item, record_on_start ? kImageCameraPlayingRecording : kImageCameraPlaying);
  return true;
}

bool CMainViewDlg::PlayLocalFile(const std::string& path, int* out_screen) {
  const int slot = FindIdleVisibleSlot(current_screen_);
  if (slot < 0) {
    MessageBox(LoadString(IDS_NO_IDLE_SCREEN), LoadString(IDS_CAPTION_PROMPT), MB_OK);
    return false;
  }
  if (!OpenLocalFile(path, slot)) return false;
  if (out_screen != nullptr) *out_screen = slot;
  return true;
}

bool CMainViewDlg::PlayRemoteRecording(const std::string& server_name, const std::string& camera_text,
                                       const std::string& drive_text, const std::string& file_name,
                                       int* out_screen) {
  HTREEITEM server_item = nullptr;
  for (HTREEITEM i = tree_.GetRootItem(); i != nullptr; i = tree_.GetNextSiblingItem(i)) {
    if (tree_.GetItemText(i) == server_name) {
      server_item = i;
      break;
    }
  }
  const auto space = camera_text.rfind(' ');
  const int camera = std::atoi(camera_text.substr(space == std::string::npos ? 0 : space + 1, 4).c_str());
  HTREEITEM camera_item = nullptr;
  for (HTREEITEM i = server_item != nullptr ? tree_.GetChildItem(server_item) : nullptr; i != nullptr;
       i = tree_.GetNextSiblingItem(i)) {
    const TreeItemData* data = ItemData(i);
    if (data != nullptr && data->camera == camera) {
      camera_item = i;
      break;
    }
  }
  if (camera_item == nullptr || file_name.empty()) return false;
  int slot = FindIdleVisibleSlot(current_screen_);
  HTREEITEM item = nullptr;
  for (HTREEITEM i = tree_.GetChildItem(camera_item); i != nullptr; i = tree_.GetNextSiblingItem(i)) {
    if (tree_.GetItemText(i).substr(0, 32) == file_name.substr(0, 32)) {
      item = i;
      break;
    }
  }
  if (item != nullptr && ItemData(item)->playing != 0 && InSlotRange(ItemData(item)->screen)) {
    // The recording shows already: it starts again on its own screen.
    slot = ItemData(item)->screen;
    StopScreen(slot);
  }
  if (slot < 0) {
    MessageBox(LoadString(IDS_NO_IDLE_SCREEN), LoadString(IDS_CAPTION_PROMPT), MB_OK);
    return false;
  }
  if (item == nullptr) {
    TreeItemData data = *ItemData(camera_item);
    data.screen = 255;
    data.playing = 0;
    data.drive = static_cast<std::uint8_t>(drive_text.empty() ? 'C' : drive_text[0]);
    item = InsertItem(file_name, camera_item, kImageCameraIdle, data);
    tree_.Expand(camera_item, TVE_EXPAND);
  }
  if (!PlayRecordingItem(item, slot, false)) return false;
  if (out_screen != nullptr) *out_screen = ItemData(item)->screen;
  return true;
}

// ---- stopping --------------------------------------------------------------------------------

void CMainViewDlg::RetireObjects(ScreenSlot gone) {
  std::unique_ptr<CStreamClient> client = gone.live ? std::move(gone.live) : std::move(gone.remote);
  std::unique_ptr<CDvfFilePlayer> player = std::move(gone.local);
  // From here on neither draws: the renderer may go before they have stopped.
  if (client) client->SetRenderer(nullptr);
  if (player) player->SetRenderer(nullptr);
  if (!client && !player) return;
  ReapFinished(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Each on its own worker, so that stopping many screens signals them all at once and the
  // window thread never waits for a network peer.
  std::thread worker([client = std::move(client), player = std::move(player), done]() mutable {
    client.reset();
    player.reset();
    done->store(true);
  });
  screen_workers_.push_back({std::move(worker), done});
}

void CMainViewDlg::ReapFinished(bool all) {
  for (auto it = screen_workers_.begin(); it != screen_workers_.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = screen_workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CMainViewDlg::RetireSlot(int screen) {
  ScreenSlot& slot = slots_[screen];
  ScreenSlot gone;
  gone.live = std::move(slot.live);
  gone.remote = std::move(slot.remote);
  gone.local = std::move(slot.local);
  slot.state = kScreenIdle;
  slot.serial = 0;
  slot.opening = 0;
  RetireObjects(std::move(gone));
}

void CMainViewDlg::ShowIdle(int screen) {
  // A stopped screen says so, and no late picture of its old stream shows there.
  if (render_) render_->ClearPane(screen, LoadString(IDS_SCREEN_IDLE).c_str());
}

void CMainViewDlg::StopScreen(int screen) {
  if (!InSlotRange(screen)) return;
  ScreenSlot& slot = slots_[screen];
  if (slot.state == kScreenIdle && slot.opening == 0) return;
  if (slot.state != kScreenLocalFile) {
    if (HTREEITEM item = FindItemOfScreen(screen)) {
      TreeItemData* data = item_data_[item].get();
      data->screen = 255;
      data->playing = 0;
      SetItemImage(item, kImageCameraIdle);
    }
  }
  RetireSlot(screen);
  if (g_ListenScreen.load() == screen) g_ListenScreen = -1;
  ShowIdle(screen);
  RepaintScreen(screen);
  if (screen == current_screen_) UpdatePlaybackBar();
}

void CMainViewDlg::StopAllScreens() {
  for (int screen = 0; screen < kSlotCount; ++screen) StopScreen(screen);
  g_ListenScreen = -1;
  UpdatePlaybackBar();
}

void CMainViewDlg::ShutdownScreens() {
  for (int screen = 0; screen < kSlotCount; ++screen) RetireSlot(screen);
  g_ListenScreen = -1;
  ReapFinished(true);
  render_.reset();
}

// ---- what the stream objects report ----------------------------------------------------------

int CMainViewDlg::SlotOfSerial(std::uint64_t serial) const {
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots_[i].serial == serial && slots_[i].state != kScreenIdle) return i;
  }
  return -1;
}

void CMainViewDlg::OnScreenObjectMessage(UINT message, std::uint64_t serial) {
  const int slot = SlotOfSerial(serial);
  if (slot < 0) return;
  SendMessage(message, 0, slot);
}

LRESULT CMainViewDlg::OnStreamLost(WPARAM, LPARAM screen) {
  const int slot = static_cast<int>(screen);
  const CStreamClient* client = StreamClientOf(slot);
  if (client == nullptr || !client->IsLost()) return 0;
  // The screen keeps its client and says why it shows nothing.
  if (render_) render_->ClearPane(slot, LoadString(IDS_LINK_LOST).c_str());
  RepaintScreen(slot);
  return 0;
}

LRESULT CMainViewDlg::OnStreamEnded(WPARAM, LPARAM screen) {
  // Also sent for a slot that was stopped already: it stays idle.
  const int slot = static_cast<int>(screen);
  if (GetScreenState(slot) == kScreenLive || GetScreenState(slot) == kScreenRemoteFile) StopScreen(slot);
  return 0;
}

LRESULT CMainViewDlg::OnLocalFileEnded(WPARAM, LPARAM screen) {
  const int slot = static_cast<int>(screen);
  if (GetScreenState(slot) == kScreenLocalFile) StopScreen(slot);
  return 0;
}

// ---- automatic play --------------------------------------------------------------------------

void CMainViewDlg::AutoPlay(HTREEITEM server_item) {
  if (!config_ || config_->ReadInt("setting", "atuoplay", 10) == 0) return;
  const TreeItemData* server = ItemData(server_item);
  if (server == nullptr) return;
  const int session = FindSession(server->address, server->port);
  if (session < 0) return;
  std::vector<int> idle;
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots_[i].state == kScreenIdle && slots_[i].opening == 0) idle.push_back(i);
  }
  std::size_t next = 0;
  for (HTREEITEM item = tree_.GetChildItem(server_item); item != nullptr && next < idle.size();
       item = tree_.GetNextSiblingItem(item)) {
    if (static_cast<int>(next) >= split_ * split_) break;
    TreeItemData* data = item_data_[item].get();
    const std::string text = tree_.GetItemText(item);
    const auto dashes = text.find("--");
    const std::string name = dashes == std::string::npos ? text : text.substr(dashes + 2);
    int used = -1;
    if (!OpenLiveOn(session, data->camera, name, idle[next], &used)) continue;
    data->screen = static_cast<std::uint8_t>(used);
    data->playing = 1;
    SetItemImage(item, kImageCameraPlaying);
    ++next;
  }
}

// ---- painting --------------------------------------------------------------------------------

CRect CMainViewDlg::PictureRect() const {
  CRect r;
  CWnd* picture = full_screen_ && full_screen_dlg_ ? full_screen_dlg_->Picture() : nullptr;
  if (picture != nullptr && picture->m_hWnd != nullptr) {
    picture->GetClientRect(&r);
  } else if (video_area_.m_hWnd != nullptr) {
    video_area_.GetClientRect(&r);
  }
  return r;
}

CRect CMainViewDlg::CellRect(int screen, const CRect& area) const {
  if (!InSlotRange(screen)) return {};
  if (enlarged_) return screen == current_screen_ ? area : CRect();
  const int n = split_;
  if (screen >= n * n) return {};
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  const int col = screen % n;
  const int row = screen / n;
  // The last column and row take the remainder pixels.
  return CRect(area.left + col * cw, area.top + row * ch, col == n - 1 ? area.right : area.left + (col + 1) * cw,
               row == n - 1 ? area.bottom : area.top + (row + 1) * ch);
}

void CMainViewDlg::RepaintScreen(int screen) {
  CWnd* target = &video_area_;
  if (full_screen_ && full_screen_dlg_ && full_screen_dlg_->Picture() != nullptr) target = full_screen_dlg_->Picture();
  if (target->m_hWnd == nullptr) return;
  CRect area;
  target->GetClientRect(&area);
  const CRect cell = CellRect(screen, area);
  if (enlarged_ || cell.IsRectEmpty()) {
    target->Invalidate(FALSE);
  } else {
    target->InvalidateRect(&cell, FALSE);
  }
}

void CMainViewDlg::PaintScreens(CDC& dc, const CRect& area, bool full_screen) {
  dc.FillSolidRect(&area, kScreenBackground);
  if (!screen_font_) {
    screen_font_ = std::make_unique<CFont>();
    screen_font_->CreatePointFont(100, "Arial");
  }
  CFont* old_font = dc.SelectObject(screen_font_.get());
  dc.SetTextColor(RGB(150, 150, 200));
  dc.SetBkMode(TRANSPARENT);
  auto text_of = [this](int screen, int* offset) -> std::string {
    const ScreenSlot& slot = slots_[screen];
    const int state = slot.state;
    if (state == kScreenIdle) {
      *offset = -10;
      return slot.opening != 0 ? std::string() : LoadString(IDS_SCREEN_IDLE);
    }
    const CStreamClient* client = StreamClientOf(screen);
    if (client != nullptr && client->IsLost()) {
      *offset = -35;
      return LoadString(IDS_LINK_LOST);
    }
    const bool paused = (client != nullptr && state == kScreenRemoteFile && client->state == CStreamClient::kStatePaused) ||
                        (slot.local && slot.local->state == CDvfFilePlayer::kStatePaused);
    *offset = -20;
    return paused ? LoadString(IDS_SCREEN_PAUSED) : std::string();
  };
  for (int screen = 0; screen < kSlotCount; ++screen) {
    const CRect cell = CellRect(screen, area);
    if (cell.IsRectEmpty()) continue;
    int offset = 0;
    const std::string text = text_of(screen, &offset);
    if (!text.empty()) dc.TextOut(cell.CenterPoint().x + offset, cell.CenterPoint().y - 5, text);
  }
  dc.SelectObject(old_font);
  if (split_ <= 1 || enlarged_) return;
  CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
  CPen* old_pen = dc.SelectObject(&blue);
  const int right = full_screen ? area.right - 1 : area.right;
  const int bottom = full_screen ? area.bottom - 1 : area.bottom;
  dc.MoveTo(area.left, area.top);
  dc.LineTo(right, area.top);
  dc.LineTo(right, bottom);
  dc.LineTo(area.left, bottom);
  dc.LineTo(area.left, area.top);
  for (int i = 1; i < split_; ++i) {
    const int x = area.left + i * (area.Width() / split_);
    const int y = area.top + i * (area.Height() / split_);
    dc.MoveTo(x, area.top);
    dc.LineTo(x, bottom);
    dc.MoveTo(area.left, y);
    dc.LineTo(right, y);
  }
  dc.SelectObject(old_pen);
  DrawSelectionFrame(dc, area, select_point_);
}

void CMainViewDlg::DrawSelectionFrame(CDC& dc, const CRect& area, CPoint point) {
  if (enlarged_ || split_ <= 1) return;
  if (point.x <= area.left || point.y <= area.top || point.x >= area.right || point.y >= area.bottom) return;
  const int n = split_;
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  const int col = std::min((point.x - area.left) / cw, n - 1);
  const int row = std::min((point.y - area.top) / ch, n - 1);
  const CRect cell = CellRect(row * n + col, area);
  CPen red(PS_SOLID, 2, RGB(255, 0, 0));
  CPen* old_pen = dc.SelectObject(&red);
  // Drawn twice, the frame is gone again.
  const int old_rop = dc.SetROP2(R2_NOTXORPEN);
  dc.MoveTo(cell.left + 1, cell.top + 1);
  dc.LineTo(cell.right, cell.top + 1);
  dc.LineTo(cell.right, cell.bottom);
  dc.LineTo(cell.left + 1, cell.bottom);
  dc.LineTo(cell.left + 1, cell.top + 1);
  dc.SetROP2(old_rop);
  dc.SelectObject(old_pen);
}

// ---- the playback bar ------------------------------------------------------------------------

void CMainViewDlg::UpdatePlaybackBar() {
  const int state = GetScreenState(current_screen_);
  const bool has_object = StreamClientOf(current_screen_) != nullptr || LocalPlayer(current_screen_) != nullptr;
  const bool file = (state == kScreenRemoteFile || state == kScreenLocalFile) && has_object;
  for (UINT id : {IDC_PLAY, IDC_PAUSE, IDC_FASTER, IDC_FRAME}) {
    if (CWnd* button = GetDlgItem(static_cast<int>(id))) button->EnableWindow(file ? TRUE : FALSE);
  }
  if (CWnd* stop = GetDlgItem(static_cast<int>(IDC_STOP))) {
    stop->EnableWindow(file || (state == kScreenLive && has_object) ? TRUE : FALSE);
  }
  std::string speed;
  if (state == kScreenLive) {
    speed = "1X";
  } else if (file) {
    const int v = state == kScreenLocalFile ? LocalPlayer(current_screen_)->speed_divisor.load()
                                            : RemoteClient(current_screen_)->speed_divisor.load();
    speed = std::to_string(v) + "X";
  }
  if (CWnd* label = GetDlgItem(static_cast<int>(IDC_SPEED))) label->SetWindowText(speed);
}

// ---- split, enlarge, full screen -------------------------------------------------------------

CWnd* CMainViewDlg::ScreenWindow() {
  if (full_screen_ && full_screen_dlg_) return full_screen_dlg_->Picture();
  return &video_area_;
}

void CMainViewDlg::SetSlotsDrawing(bool visible_only_on) {
  for (int i = 0; i < kSlotCount; ++i) {
    const bool on = visible_only_on && i < split_ * split_;
    if (CStreamClient* client = StreamClientOf(i)) client->SetDrawing(on);
    if (CDvfFilePlayer* player = LocalPlayer(i)) player->SetDrawing(on);
  }
}

void CMainViewDlg::RetitlePanes() {
  if (!render_) return;
  for (int i = 0; i < kSlotCount; ++i) {
    const CStreamClient* client = StreamClientOf(i);
    if (slots_[i].state == kScreenIdle) {
      ShowIdle(i);
    } else if (client != nullptr && client->IsLost()) {
      render_->ClearPane(i, LoadString(IDS_LINK_LOST).c_str());
    } else {
      render_->OpenPane(i);
    }
  }
}

void CMainViewDlg::SetSplit(int n) {
  if (n < 1 || n > 4) return;
  if (enlarged_ && render_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
    ScreenWindow()->Invalidate(FALSE);
  }
  if (n == split_ || !render_) return;
  select_point_ = CPoint(1, 1);
  split_ = n;
  // Drawing stops under each object's own lock: no picture is half-way into a pane that changes.
  SetSlotsDrawing(false);
  for (int i = 0; i < n * n; ++i) {
    if (CStreamClient* client = StreamClientOf(i)) {
      client->SetRenderer(render_.get());
    } else if (CDvfFilePlayer* player = LocalPlayer(i)) {
      player->SetRenderer(render_.get());
    } else {
      render_->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, i);
    }
  }
  render_->SetPaneCount(n * n);
  if (render_->CreateAllSurfaces() < 0) return;
  RetitlePanes();
  ScreenWindow()->Invalidate(FALSE);
  // Screens beyond the grid go on decoding without drawing.
  SetSlotsDrawing(true);
}

int CMainViewDlg::ScreenAt(const CRect& area, CPoint point, bool borders_are_none) const {
  if (enlarged_) return current_screen_;
  if (point.x <= area.left || point.y <= area.top || point.x >= area.right || point.y >= area.bottom) return -1;
  const int n = split_;
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  if (cw <= 0 || ch <= 0) return -1;
  const int x = point.x - area.left;
  const int y = point.y - area.top;
  if (borders_are_none && n > 1 && ((x % cw == 0 && x / cw < n) || (y % ch == 0 && y / ch < n))) return -1;
  const int col = std::min(x / cw, n - 1);
  const int row = std::min(y / ch, n - 1);
  return row * n + col;
}

void CMainViewDlg::ToggleEnlarge(CWnd* window, int x, int y) {
  if (split_ == 1 || !render_ || window == nullptr || window->m_hWnd == nullptr) return;
  CRect area;
  window->GetClientRect(&area);
  if (x <= area.left || y <= area.top || x >= area.right || y >= area.bottom) return;
  int slot = ScreenAt(area, CPoint(x, y), true);
  if (enlarged_) {
    slot = render_->SinglePane();
    render_->ToggleSinglePane(slot);
    enlarged_ = false;
  } else {
    if (!InSlotRange(slot) || slots_[slot].state == kScreenIdle) return;
    render_->ToggleSinglePane(slot);
    enlarged_ = true;
    current_screen_ = slot;
  }
  RetitlePanes();
  // The stream that suits the screen's new size, asked for on the stream's own connection.
  if (CStreamClient* live = LiveClient(slot); live != nullptr && live->StreamIndex() != StreamChoice()) {
    live->SendStreamChoice(StreamChoice());
  }
  window->Invalidate(FALSE);
}

bool CMainViewDlg::MoveRenderer(HWND target) {
  auto next = std::make_shared<engine::CVideoRender>(target, kScreenBackground);
  SetSlotsDrawing(false);
  auto hand_over = [this](engine::CVideoRender* to) {
    for (int i = 0; i < kSlotCount; ++i) {
      if (CStreamClient* client = StreamClientOf(i)) {
        client->SetRenderer(to);
      } else if (CDvfFilePlayer* player = LocalPlayer(i)) {
        player->SetRenderer(to);
      } else {
        to->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, i);
      }
    }
  };
  hand_over(next.get());
  next->SetPaneCount(split_ * split_);
  if (next->CreateAllSurfaces() < 0) {
    // Everything goes back where it was; the new renderer goes only once nothing holds it.
    hand_over(render_.get());
    SetSlotsDrawing(true);
    return false;
  }
  // Every object now draws into the new renderer only; an open still in flight holds the old one
  // and is handed over when it arrives.
  render_ = std::move(next);
  RetitlePanes();
  return true;
}

void CMainViewDlg::EnterFullScreen() {
  if (full_screen_ || !render_ || !full_screen_dlg_ || full_screen_dlg_->Picture()->m_hWnd == nullptr) return;
  if (enlarged_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
  }
  full_screen_dlg_->ShowWindow(SW_HIDE);
  if (!MoveRenderer(full_screen_dlg_->Picture()->m_hWnd)) return;
  full_screen_dlg_->ShowWindow(SW_SHOW);
  SetSlotsDrawing(true);
  full_screen_ = true;
  enlarged_ = false;
  full_screen_dlg_->Picture()->Invalidate(FALSE);
}

void CMainViewDlg::LeaveFullScreen() {
  if (!full_screen_ || !render_) return;
  if (enlarged_) {
    render_->ToggleSinglePane(render_->SinglePane());
    enlarged_ = false;
  }
  if (full_screen_dlg_ && full_screen_dlg_->IsWindowVisible()) full_screen_dlg_->ShowWindow(SW_HIDE);
  full_screen_ = false;
  if (!MoveRenderer(video_area_.m_hWnd)) {
    full_screen_ = true;
    return;
  }
  SetSlotsDrawing(true);
  Invalidate(TRUE);
  video_area_.Invalidate(FALSE);
}

// ---- swapping --------------------------------------------------------------------------------

void CMainViewDlg::SwapScreens(int from, int to) {
  if (!InSlotRange(from) || !InSlotRange(to) || from == to) return;
  ScreenSlot& a = slots_[from];
  ScreenSlot& b = slots_[to];
  // A screen whose stream is still opening keeps its place.
  if (a.opening != 0 || b.opening != 0) return;
  if (a.state == kScreenIdle && b.state == kScreenIdle) return;
  auto needs_item = [](const ScreenSlot& s) { return s.state == kScreenLive || s.state == kScreenRemoteFile; };
  const HTREEITEM item_a = FindItemOfScreen(from);
  const HTREEITEM item_b = FindItemOfScreen(to);
  if ((needs_item(a) && item_a == nullptr) || (needs_item(b) && item_b == nullptr)) return;
  SetSlotsDrawing(false);
  std::swap(a, b);
  for (int slot : {from, to}) {
    if (CStreamClient* client = StreamClientOf(slot)) client->SetScreen(slot);
    if (CDvfFilePlayer* player = LocalPlayer(slot)) player->SetScreen(slot);
  }
  if (item_a != nullptr) item_data_[item_a]->screen = static_cast<std::uint8_t>(to);
  if (item_b != nullptr) item_data_[item_b]->screen = static_cast<std::uint8_t>(from);
  const int listened = g_ListenScreen.load();
  if (listened == from) g_ListenScreen = to;
  if (listened == to) g_ListenScreen = from;
  RetitlePanes();
  SetSlotsDrawing(true);
  RepaintScreen(from);
  RepaintScreen(to);
}

// ---- selection and drag ----------------------------------------------------------------------

void CMainViewDlg::SelectScreen(CPoint point, bool full_screen) {
  CWnd* window = ScreenWindow();
  CRect area;
  window->GetClientRect(&area);
  const int slot = ScreenAt(area, point, !full_screen);
  if (slot < 0) return;
  if (CDC* dc = window->GetDC()) {
    if (select_point_.x != 0 && select_point_.y != 0) DrawSelectionFrame(*dc, area, select_point_);
    DrawSelectionFrame(*dc, area, point);
    window->ReleaseDC(dc);
  }
  select_point_ = point;
  current_screen_ = slot;
  if (!full_screen) {
    UpdatePlaybackBar();
    if (CWnd* number = GetDlgItem(static_cast<int>(IDC_SCREEN_NUMBER))) {
      number->SetWindowText(slot < 16 ? std::to_string(slot + 1) : std::string());
    }
  }
  dragging_ = true;
  drag_moved_ = false;
}

void CMainViewDlg::EraseFocusRect() {
  if (focus_rect_.IsRectEmpty()) return;
  CWnd* window = ScreenWindow();
  if (CDC* dc = window->GetDC()) {
    dc->DrawFocusRect(&focus_rect_);
    window->ReleaseDC(dc);
  }
  focus_rect_ = CRect();
}

void CMainViewDlg::DragTo(CPoint point, bool full_screen) {
  if (!dragging_) return;
  EraseFocusRect();
  focus_rect_ = full_screen ? CRect(point.x, point.y, point.x + 40, point.y + 25)
                            : CRect(point.x - 5, point.y - 15, point.x + 35, point.y + 10);
  CWnd* window = ScreenWindow();
  if (CDC* dc = window->GetDC()) {
    dc->DrawFocusRect(&focus_rect_);
    window->ReleaseDC(dc);
  }
  drag_moved_ = true;
}

void CMainViewDlg::EndDrag(CPoint point, bool full_screen) {
  if (!dragging_) return;
  dragging_ = false;
  const bool moved = drag_moved_;
  drag_moved_ = false;
  EraseFocusRect();
  if (!moved) return;
  CWnd* window = ScreenWindow();
  CRect area;
  window->GetClientRect(&area);
  const int slot = ScreenAt(area, point, !full_screen);
  const int from = current_screen_;
  if (!InSlotRange(slot) || slot == from) return;
  if (slots_[slot].state == kScreenIdle && slots_[from].state == kScreenIdle) return;
  SwapScreens(from, slot);
  if (CDC* dc = window->GetDC()) {
    DrawSelectionFrame(*dc, area, select_point_);
    DrawSelectionFrame(*dc, area, point);
    window->ReleaseDC(dc);
  }
  select_point_ = point;
  current_screen_ = slot;
  if (!full_screen) UpdatePlaybackBar();
}

static bool InVideoArea(const CScreenArea& area, CWnd& view, CPoint* point) {
  CRect r;
  area.GetWindowRect(&r);
  view.ScreenToClient(&r);
  if (!r.PtInRect(*point)) return false;
  point->x -= r.left;
  point->y -= r.top;
  return true;
}

void CMainViewDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) SelectScreen(point, false);
  CDialog::OnLButtonDown(flags, point);
}

void CMainViewDlg::OnMouseMove(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) DragTo(point, false);
  CDialog::OnMouseMove(flags, point);
}

void CMainViewDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (!full_screen_) {
    if (InVideoArea(video_area_, *this, &point)) {
      EndDrag(point, false);
    } else {
      dragging_ = false;
      EraseFocusRect();
    }
  }
  CDialog::OnLButtonUp(flags, point);
}

void CMainViewDlg::OnLButtonDblClk(UINT flags, CPoint point) {
  if (!full_screen_ && InVideoArea(video_area_, *this, &point)) ToggleEnlarge(&video_area_, point.x, point.y);
  CDialog::OnLButtonDblClk(flags, point);
}

// ---- buttons ---------------------------------------------------------------------------------

void CMainViewDlg::AskStopAll() {
  bool busy = false;
  for (const ScreenSlot& s : slots_) busy = busy || s.state != kScreenIdle || s.opening != 0;
  if (!busy) return;
  if (MessageBox(LoadString(IDS_CONFIRM_STOP_ALL), LoadString(IDS_CAPTION_PROMPT), MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK) {
    return;
  }
  StopAllScreens();
}

void CMainViewDlg::PlaybackCommand(UINT id) {
  const int screen = current_screen_;
  if (id == IDC_STOP) {
    StopScreen(screen);
    return;
  }
  std::atomic<int>* state = nullptr;
  std::atomic<int>* speed = nullptr;
  if (CRemoteFileStreamClient* remote = RemoteClient(screen)) {
    state = &remote->state;
    speed = &remote->speed_divisor;
  } else if (CDvfFilePlayer* local = LocalPlayer(screen)) {
    state = &local->state;
    speed = &local->speed_divisor;
  } else {
    return;  // live and idle screens have no playback
  }
  constexpr int kStopped = 0, kPaused = 1, kPlaying = 2, kOneFrame = 4, kFinished = 5;
  const int s = state->load();
  if (s == kStopped || s == kFinished) return;
  switch (id) {
    case IDC_PAUSE:
      if (s == kPaused) return;
      *state = kPaused;
      break;
    case IDC_PLAY:
      *speed = 1;
      *state = kPlaying;
      break;
    case IDC_FASTER:
      if (s == kPaused) *state = kPlaying;
      *speed = speed->load() >= 8 ? 1 : speed->load() * 2;
      break;
    case IDC_FRAME:
      if (s == kOneFrame) return;
      *state = kOneFrame;
      break;
    default:
      return;
  }
  if (CWnd* label = GetDlgItem(static_cast<int>(IDC_SPEED))) label->SetWindowText(std::to_string(speed->load()) + "X");
  if (const CStreamClient* remote = RemoteClient(screen)) {
    if (HTREEITEM item = FindItemOfScreen(screen)) {
      const bool playing = id == IDC_PLAY || id == IDC_FASTER;
      const bool recording = remote->IsRecording();
      item_data_[item]->playing = playing ? 1 : 2;
      SetItemImage(item, playing ? (recording ? kImageCameraPlayingRecording : kImageCameraPlaying)
                                 : (recording ? kImageCameraPausedRecording : kImageCameraPaused));
    }
  }
  RepaintScreen(screen);
}

}  // namespace vantor
