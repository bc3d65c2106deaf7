// The screens of the main view: the 25 slots and what opens, stops, moves and shows them.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/render/video_render.h"
#include "platform/net/address.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"

namespace vantor {
namespace {

// The stored "stream" setting forces stream 0 or 1; this value, like any other value it holds,
// lets StreamChoice pick by whether the view is enlarged.
constexpr int kStreamChoiceBySize = 2;

// Takes the address as in_addr holds it, in network byte order, so FindSessionByText can compare a
// session's address with typed dotted text.
std::string Dotted(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return platform::net::ToString(a);
}

// Where a recording lies on the recorder: the drive, the day (the name's first 8 characters),
// the camera.
std::string RecorderFilePath(char drive, const std::string& file_name, int camera) {
  // snprintf cuts anything past 255 characters. For example, drive 'D', name "ABCDEFGH_x" and
  // camera 3 give "D:\DVRfiles\ABCDEFGH\camera 03\ABCDEFGH_x". A name shorter than 8 characters is
  // used whole as the day folder.
  char path[256];
  std::snprintf(path, sizeof path, "%c:\\DVRfiles\\%s\\camera %02d\\%s", drive, file_name.substr(0, 8).c_str(),
                camera, file_name.c_str());
  return path;
}

}  // namespace

// One open on a worker. The renderer is held until the client is gone: the client may draw
// into it before the window thread installs it.
struct CMainViewDlg::OpenJob {
  // Taken from next_screen_serial_ for each open. FinishOpen compares it with the slot's `opening`
  // to tell whether this open is still wanted.
  std::uint64_t serial = 0;
  int slot = -1;
  ScreenState kind = kScreenLive;
  // A handle rather than a pointer: the worker's post finds the dialog again through FromHandle,
  // and does nothing if the window is gone.
  HWND view = nullptr;
  std::string address;
  int port = 0;
  int channel = 0;
  // From StreamChoice for direct live opens and 1 for relay opens. Remote-file opens without a
  // relay do not pass it.
  int stream_index = 0;
  UINT failure_text = 0;  // 0: the client tells its failure itself
  // Shared by the opens of one automatic play, so that their failures are told once.
  std::shared_ptr<bool> failure_told;
  // Written by the worker and read by FinishOpen on the window thread, which runs only after the
  // worker's post.
  bool opened = false;
  // FinishOpen compares this with render_ to see whether the renderer was replaced while the open
  // ran.
  std::shared_ptr<engine::CVideoRender> render;
  // Owned by the job until FinishOpen moves it into the slot or retires it.
  std::unique_ptr<CStreamClient> client;
  // A typed alias of `client`, not an owner. It is used for OpenFileStream and becomes slot.remote
  // on success.
  CRemoteFileStreamClient* remote = nullptr;  // the client, when it plays a recorder's file
  // Through a relay connector when set: `address` is then the relay server, `port` its port.
  std::shared_ptr<CRelayConnector> relay;
  std::string relay_id;
  // Chosen by NextRelayStreamPort for the slot.
  int local_port = 0;
};

// ---- the renderer ----------------------------------------------------------------------------

void CMainViewDlg::CreateRenderer() {
  // Every one of the slots gets the idle pane size, even those beyond the grid, while only split_
  // * split_ panes are shown. If surface creation fails the user is told, but render_ stays set.
  render_ = std::make_shared<engine::CVideoRender>(video_area_.m_hWnd, kScreenBackground);
  for (int pane = 0; pane < kSlotCount; ++pane) render_->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, pane);
  render_->SetPaneCount(split_ * split_);
  if (render_->CreateAllSurfaces() < 0) {
    MessageBox(LoadString(IDS_CREATE_SCREENS_FAILED), LoadString(IDS_CAPTION_FAILED), MB_OK);
  }
}

// Reads "stream" under "setting"; with no config the size-based default applies. For example, a
// stored 2 (or 7) gives 0 when enlarged_ is true and 1 when it is false.
int CMainViewDlg::StreamChoice() const {
  const int choice = config_ ? config_->ReadInt("setting", "stream", kStreamChoiceBySize) : kStreamChoiceBySize;
  if (choice == 0 || choice == 1) return choice;
  return enlarged_ ? 0 : 1;
}

// ---- reading the slots -----------------------------------------------------------------------

int CMainViewDlg::GetScreenState(int screen) const { return InSlotRange(screen) ? slots_[screen].state : -1; }

// `opening` holds the serial of an open still under way, and 0 when there is none.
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

// The live client comes first, then the remote one. A local-file slot gives null, since its player
// is kept apart from the stream clients.
CStreamClient* CMainViewDlg::StreamClientOf(int screen) const {
  if (CStreamClient* live = LiveClient(screen)) return live;
  return RemoteClient(screen);
}

bool CMainViewDlg::IsScreenRecording(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  return client != nullptr && client->IsRecording();
}

// Returns 0 when the slot has no stream client, 2 when its stream is lost and 3 otherwise.
int CMainViewDlg::GetScreenLinkState(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  if (client == nullptr) return 0;
  return client->IsLost() ? 2 : 3;
}

std::string CMainViewDlg::GetScreenRecordFile(int screen) const {
  const CStreamClient* client = StreamClientOf(screen);
  return client != nullptr ? client->GetRecordFolder() : std::string();
}

// A linear search of item_data_. Items whose camera is 255 are skipped, and the first match in map
// order wins.
HTREEITEM CMainViewDlg::FindItemOfScreen(int screen) const {
  if (!InSlotRange(screen)) return nullptr;
  for (const auto& [item, data] : item_data_) {
    if (data->camera != 255 && data->screen == screen) return item;
  }
  return nullptr;
}

// The image index goes into the item's state-image bits; a null item is ignored.
void CMainViewDlg::SetItemImage(HTREEITEM item, int image) {
  if (item != nullptr) tree_.SetItemState(item, INDEXTOSTATEIMAGEMASK(static_cast<UINT>(image)), TVIS_STATEIMAGEMASK);
}

// ---- choosing a slot -------------------------------------------------------------------------

int CMainViewDlg::FindIdleVisibleSlot(int preferred) const {
  // A slot counts as free only if it is idle and has no pending open, so two opens started back to
  // back never claim the same slot.
  auto free = [this](int i) { return slots_[i].state == kScreenIdle && slots_[i].opening == 0; };
  // The preferred slot may be any of the slots, even one beyond the grid, but the scan below
  // covers only the visible ones. With split_ 2 it looks at 0 to 3.
  if (InSlotRange(preferred) && free(preferred)) return preferred;
  for (int i = 0; i < split_ * split_; ++i) {
    if (free(i)) return i;
  }
  return -1;
}

// Returns -1 after telling the user when no visible slot is free.
int CMainViewDlg::ChooseSlot(int screen) {
  const int slot = FindIdleVisibleSlot(screen);
  if (slot < 0) MessageBox(LoadString(IDS_STOP_SCREEN_FIRST), LoadString(IDS_CAPTION_PROMPT), MB_OK);
  return slot;
}

// The first session whose own address text or dotted address equals the text wins; -1 when none
// does.
int CMainViewDlg::FindSessionByText(const std::string& address_text) const {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const auto& s = sessions_[slot];
    if (s && (s->AddressText() == address_text || Dotted(s->Address()) == address_text)) return slot;
  }
  return -1;
}

// Returns the name of the first named server record with the same address and port, or an empty
// string.
std::string CMainViewDlg::ServerNameOf(std::uint32_t address, int port) const {
  for (const ServerRecord& r : servers_) {
    if (!r.name.empty() && r.address == address && r.port == port) return r.name;
  }
  return {};
}

// ---- opening ---------------------------------------------------------------------------------

void CMainViewDlg::PrepareClient(CStreamClient& client, std::uint64_t serial) {
  // The callbacks run on the client's threads. They post to the GUI thread and look the window up
  // by handle, so they do nothing once the dialog is gone.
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
  client.SetClock(stream_clock_);
  // A recording factory is given only when recording drives are set up.
  if (record_drives_) {
    client.SetRecordFactory(ControlRecordFiles(record_drives_, {}, record_room_, recording_files_));
  }
  client.SetConfig(config_.get());
  client.SetRecordFolder(record_folder_);
}

bool CMainViewDlg::OpenLive(int camera, const std::string& camera_name, const std::string& address_text, int screen,
                            int* out_screen) {
  return OpenLiveOn(FindSessionByText(address_text), camera, camera_name, screen, out_screen);
}

// Returns true once the open has started, not once it has succeeded; the outcome arrives later in
// FinishOpen. Cameras count from 1 and channels from 0.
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
  // Live streams use the session's port plus one. For example, port 8000 and camera 3 open port
  // 8001, channel 2.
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

// Also returns true once the open has started. A recording is opened by its path on the recorder.
bool CMainViewDlg::OpenRemoteFileOn(int session, const std::string& file_name, int camera, char drive, int screen,
                                    bool record_on_start, int* out_screen) {
  if (!render_ || m_hWnd == nullptr || camera < 1 || file_name.empty()) return false;
  const int slot = ChooseSlot(screen);
  if (slot < 0 || session < 0) return false;
  const std::string path = RecorderFilePath(drive, file_name, camera);
  auto job = std::make_shared<OpenJob>();
  job->serial = next_screen_serial_++;
  job->slot = slot;
  job->kind = kScreenRemoteFile;
  job->view = m_hWnd;
  job->address = Dotted(sessions_[session]->Address());
  // Recorder files use the session's port plus two, e.g. 8002 for a session on 8000.
  job->port = sessions_[session]->Port() + 2;
  job->channel = camera - 1;
  // Failures of recorder-file opens are told here. Direct live opens keep 0 and let the client
  // report.
  job->failure_text = IDS_REMOTE_INIT_FAILED;
  job->render = render_;
  // Built as its concrete type, so `remote` keeps the typed pointer before ownership moves into
  // the base-class pointer.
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
  // The slot is marked pending before the worker starts, so FindIdleVisibleSlot and AutoPlay skip
  // it at once.
  slots_[job->slot].opening = job->serial;
  ReapFinished(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The worker holds the job by shared pointer, so the job and its renderer stay alive until the
  // worker ends, whatever the window does.
  std::thread worker([job, done] {
    // A return value of 1 means success for all three kinds of open: relay, recorder file and
    // direct TCP.
    if (job->relay) {
      job->opened = job->client->StartRelayStream(job->relay.get(), job->address, job->port, job->relay_id,
                                                  job->local_port, job->channel, job->stream_index) == 1;
    } else if (job->kind == kScreenRemoteFile) {
      job->opened = job->remote->OpenFileStream(job->address, job->port, job->channel) == 1;
    } else {
      job->opened = job->client->OpenTcpStream(job->address, job->port, job->channel, job->stream_index) == 1;
    }
    const HWND view = job->view;
    platform::ui::PostToGuiThread([job, view] {
      if (auto* v = dynamic_cast<CMainViewDlg*>(CWnd::FromHandle(view))) v->FinishOpen(job);
    });
    // Set only after the post. ReapFinished(false) joins only workers that have set it, so the
    // join it makes returns quickly.
    done->store(true);
  });
  // Read on the window thread only, where FinishOpen also takes the client out of the job.
  auto cancel = [job] {
    if (job->client) job->client->CancelOpen();
  };
  // The open's serial is stored with the worker, so RetireSlot can find and cancel this open.
  screen_workers_.push_back({std::move(worker), done, std::move(cancel), job->serial});
}

void CMainViewDlg::FinishOpen(std::shared_ptr<OpenJob> job) {
  ReapFinished(false);
  ScreenSlot& slot = slots_[job->slot];
  // Whatever its kind, the client goes into `live`, because RetireObjects accepts either member
  // and takes the client through the base-class pointer.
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
  // On failure, the tree item playing on this slot goes back to idle, the client is retired and
  // the pane shows idle again.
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
    // `told` is true if an earlier open of the same automatic play already showed the message;
    // exchange then marks it as shown. For example, when three relay opens from one AutoPlay fail,
    // the first shows the message and the next two see true.
    const bool told = job->failure_told && std::exchange(*job->failure_told, true);
    if (job->failure_text != 0 && !told) {
      MessageBox(LoadString(job->failure_text), LoadString(IDS_CAPTION_FAILED), MB_OK);
    }
    return;
  }
  // The renderer may have been made anew (full screen) while the stream opened.
  if (job->render != render_) job->client->SetRenderer(render_.get());
  // Set before the client is installed, so SlotOfSerial maps the client's messages to this slot.
  slot.serial = job->serial;
  if (job->kind == kScreenRemoteFile) {
    // Ownership passes from the job's base pointer to the slot's typed pointer. release comes
    // first so that no two owners exist.
    job->client.release();
    slot.remote.reset(job->remote);
    slot.state = kScreenRemoteFile;
  } else {
    slot.live = std::move(job->client);
    slot.state = kScreenLive;
  }
  // A slot beyond the grid decodes without drawing until a split shows it.
  StreamClientOf(job->slot)->SetDrawing(job->slot < split_ * split_);
  if (render_) render_->OpenPane(job->slot);
  RepaintScreen(job->slot);
  if (job->slot == current_screen_) UpdatePlaybackBar();
}

// Opens on the window thread itself, with no worker and no pending state. The slot must be in
// range, idle and free of any pending open.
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
  // The pane opens before the player. If Open fails, the player is destroyed here and ShowIdle
  // releases the pane again.
  render_->OpenPane(screen);
  if (player->Open() != 1) {
    player.reset();
    ShowIdle(screen);
    return false;
  }
  player->SetTitle(LoadString(IDS_LOCAL_PLAYBACK));
  player->SetDrawing(screen < split_ * split_);
  slot.local = std::move(player);
  slot.serial = serial;
  slot.state = kScreenLocalFile;
  RepaintScreen(screen);
  if (screen == current_screen_) UpdatePlaybackBar();
  return true;
}

// The item must be a recording (its camera is not 255) under a camera under a server. `playing` 1
// means nothing is left to do. With `playing` 2 and a remote client on its screen, the item
// resumes by setting the client's state, without opening again.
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
  // The item's text, cut to 64 characters, is the file name.
  const std::string file = tree_.GetItemText(item).substr(0, 64);
  int used = -1;
  // Server text with no '.' is a device ID and goes through the relay; otherwise the session is
  // found by the item's stored address and port.
  if (server_text.find('.') == std::string::npos) {
    if (!OpenRemoteFileRelay(server_text, data->camera, static_cast<char>(data->drive), file, screen,
                             record_on_start, &used)) {
      return false;
    }
  } else {
    const int session = FindSession(data->address, data->port);
    if (session < 0) return false;
    if (!OpenRemoteFileOn(session, file, data->camera, static_cast<char>(data->drive), screen, record_on_start,
                          &used)) {
      return false;
    }
  }
  // `used` is a slot index below kSlotCount, so it fits the byte.
  data->screen = static_cast<std::uint8_t>(used);
  data->playing = 1;
  SetItemImage(item, record_on_start ? kImageCameraPlayingRecording : kImageCameraPlaying);
  return true;
}

// The current screen is preferred when it is free; otherwise the first free visible slot is used.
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

// The server is matched by its exact root text and the camera by the number after the last space
// of camera_text, read from at most 4 characters; "Camera 12" gives 12, and "7" gives 7.
// Recordings are matched on their first 32 characters.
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
    // StopScreen resets the item's `playing` to 0, so PlayRecordingItem below opens the recording
    // again rather than returning early.
    StopScreen(slot);
  }
  if (slot < 0) {
    MessageBox(LoadString(IDS_NO_IDLE_SCREEN), LoadString(IDS_CAPTION_PROMPT), MB_OK);
    return false;
  }
  if (item == nullptr) {
    // The new recording item copies the camera item's data. Only its screen, playing state and
    // drive are set, with the drive defaulting to 'C' when none is given.
    TreeItemData data = *ItemData(camera_item);
    data.screen = 255;
    data.playing = 0;
    data.drive = static_cast<std::uint8_t>(drive_text.empty() ? 'C' : drive_text[0]);
    item = InsertItem(file_name, camera_item, kImageCameraIdle, data);
    tree_.Expand(camera_item, TVE_EXPAND);
  }
  if (!PlayRecordingItem(item, slot, false)) return false;
  // The screen PlayRecordingItem stored on the item, which is the slot actually used.
  if (out_screen != nullptr) *out_screen = ItemData(item)->screen;
  return true;
}

// ---- stopping --------------------------------------------------------------------------------

void CMainViewDlg::RetireObjects(ScreenSlot gone) {
  // A slot holds at most one of live or remote; live is taken first.
  std::unique_ptr<CStreamClient> client = gone.live ? std::move(gone.live) : std::move(gone.remote);
  std::unique_ptr<CDvfFilePlayer> player = std::move(gone.local);
  // From here on neither draws: the renderer may go before they have stopped.
  if (client) client->SetRenderer(nullptr);
  if (player) player->SetRenderer(nullptr);
  // An empty slot needs no worker.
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
  // Entered with no cancel and no open serial, so the cancel loops pass it by.
  screen_workers_.push_back({std::move(worker), done});
}

// With `all`, every worker is joined and the call blocks until each has ended; otherwise only
// workers that set `done` are joined. Each new worker is pushed after a reap, which keeps the list
// short.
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

// Leaves the tree and the pane alone; callers do that. Once `opening` is cleared, a later
// FinishOpen for the cancelled open sees a different serial and retires its client.
void CMainViewDlg::RetireSlot(int screen) {
  ScreenSlot& slot = slots_[screen];
  if (slot.opening != 0) {
    // The open is given up: its worker stops waiting for the recorder now.
    for (Worker& w : screen_workers_) {
      if (w.open_serial == slot.opening && w.cancel) w.cancel();
    }
  }
  ScreenSlot gone;
  gone.live = std::move(slot.live);
  gone.remote = std::move(slot.remote);
  gone.local = std::move(slot.local);
  slot.state = kScreenIdle;
  slot.serial = 0;
  slot.opening = 0;
  slot.lost_item = nullptr;
  RetireObjects(std::move(gone));
}

void CMainViewDlg::ShowIdle(int screen) {
  // No late picture of its old stream shows there; the screen's painting says it is idle, in
  // the one size and place every idle screen has.
  if (render_) render_->ReleasePane(screen, LoadString(IDS_SCREEN_IDLE).c_str());
}

// A pending open also counts as something to stop. Local files have no tree item, so only other
// kinds reset one.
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
  // The global listen screen is cleared when it names this screen.
  if (g_ListenScreen.load() == screen) g_ListenScreen = -1;
  ShowIdle(screen);
  RepaintScreen(screen);
  if (screen == current_screen_) UpdatePlaybackBar();
}

// Covers all slots, those beyond the grid included.
void CMainViewDlg::StopAllScreens() {
  for (int screen = 0; screen < kSlotCount; ++screen) StopScreen(screen);
  g_ListenScreen = -1;
  UpdatePlaybackBar();
}

// The order matters. Cancels come first, then every slot is retired onto its own worker, then all
// workers are joined, and the renderer is dropped last. Pending jobs also hold the renderer until
// their workers end.
void CMainViewDlg::ShutdownScreens() {
  // Every open, connect and query under way gives up at once, so the joins below are short.
  for (Worker& w : screen_workers_) {
    if (w.cancel) w.cancel();
  }
  for (const RelaySlot& r : relays_) {
    if (r.connector) r.connector->Cancel();
  }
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

// Sent synchronously to this window with the slot in lParam, which is how the handlers below
// receive it.
void CMainViewDlg::OnScreenObjectMessage(UINT message, std::uint64_t serial) {
  const int slot = SlotOfSerial(serial);
  if (slot < 0) return;
  SendMessage(message, 0, slot);
}

LRESULT CMainViewDlg::OnStreamLost(WPARAM, LPARAM screen) {
  const int slot = static_cast<int>(screen);
  const CStreamClient* client = StreamClientOf(slot);
  // The message may be stale, so the client is checked again for a lost link.
  if (client == nullptr || !client->IsLost()) return 0;
  // The screen keeps its client and says why it shows nothing; the tree no longer shows the
  // camera or recording playing there, and it may be opened again.
  if (HTREEITEM item = FindItemOfScreen(slot)) {
    TreeItemData* data = item_data_[item].get();
    data->screen = 255;
    data->playing = 0;
    SetItemImage(item, kImageCameraIdle);
    // Kept on the slot; RetireSlot clears it.
    slots_[slot].lost_item = item;
  }
  if (render_) render_->ReleasePane(slot, LoadString(IDS_LINK_LOST).c_str());
  RepaintScreen(slot);
  return 0;
}

LRESULT CMainViewDlg::OnStreamEnded(WPARAM, LPARAM screen) {
  // Also sent for a slot that was stopped already: it stays idle.
  const int slot = static_cast<int>(screen);
  // Only stream kinds are stopped here; a local file ends through OnLocalFileEnded.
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
  // Reads the key as spelled, "atuoplay". It defaults to 10, so automatic play is on when the key
  // is missing.
  if (!config_ || config_->ReadInt("setting", "atuoplay", 10) == 0) return;
  const TreeItemData* server = ItemData(server_item);
  if (server == nullptr) return;
  // A device reached by ID has no '.' in its text and no session: its cameras open through its
  // relay connector.
  const std::string server_text = tree_.GetItemText(server_item);
  const bool by_id = server_text.find('.') == std::string::npos;
  const int session = by_id ? -1 : FindSession(server->address, server->port);
  if (!by_id && session < 0) return;
  std::vector<int> idle;
  for (int i = 0; i < kSlotCount; ++i) {
    // Idle slots are listed in ascending order, all of them counted, those beyond the grid
    // included.
    if (slots_[i].state == kScreenIdle && slots_[i].opening == 0) idle.push_back(i);
  }
  // A device that refuses its streams refuses them all: one message says so.
  const auto failure_told = std::make_shared<bool>(false);
  std::size_t next = 0;
  // Cameras fill idle slots in order, and no more are opened than the grid shows. For example,
  // with split_ 3 and 12 cameras on an all-idle view, at most 9 are opened.
  for (HTREEITEM item = tree_.GetChildItem(server_item); item != nullptr && next < idle.size();
       item = tree_.GetNextSiblingItem(item)) {
    if (static_cast<int>(next) >= split_ * split_) break;
    TreeItemData* data = item_data_[item].get();
    const std::string text = tree_.GetItemText(item);
    const auto dashes = text.find("--");
    // The part after "--" is the camera name. For example, "01--Gate" gives "Gate", and text with
    // no "--" is used whole.
    const std::string name = dashes == std::string::npos ? text : text.substr(dashes + 2);
    int used = -1;
    const bool opened = by_id ? OpenLiveRelay(server_text, data->camera, name, idle[next], &used, failure_told)
                              : OpenLiveOn(session, data->camera, name, idle[next], &used);
    // A failed start uses no slot, so the next camera tries the same idle slot.
    if (!opened) continue;
    data->screen = static_cast<std::uint8_t>(used);
    data->playing = 1;
    SetItemImage(item, kImageCameraPlaying);
    ++next;
  }
}

// ---- relay ----------------------------------------------------------------------------------

int CMainViewDlg::NextRelayStreamPort(int slot) {
  // A stream stopped a moment ago may still hold the last port while its worker ends it.
  const int port = 5501 + 20 * slot + relay_stream_counters_[slot];
  // Each slot owns the 20 ports from 5501 + 20 * slot and uses every second one, wrapping after
  // ten. For example, slot 1 gives 5521, 5523, …, 5539 and then 5521 again, since the counter goes
  // from 18 to 20, which is over 19, back to 0.
  relay_stream_counters_[slot] += 2;
  if (relay_stream_counters_[slot] > 19) relay_stream_counters_[slot] = 0;
  return port;
}

std::shared_ptr<CMainViewDlg::OpenJob> CMainViewDlg::NewRelayOpen(const std::string& id, int camera, int screen,
                                                                  ScreenState kind, UINT failure_text) {
  // The ID is converted to GBK and cut to 32 bytes. It must name a relay slot that has a
  // connector.
  const std::string ansi_id = platform::win::Utf8ToGbkCut(id, 32);
  const int relay = FindRelaySlot(ansi_id);
  if (relay < 0 || !relays_[relay].connector) return nullptr;
  // The relay server and port come from the config. Any missing piece, including a free slot,
  // returns null and the caller returns false.
  const auto endpoint = RelayFromConfig();
  if (!endpoint) return nullptr;
  const int slot = ChooseSlot(screen);
  if (slot < 0) return nullptr;
  auto job = std::make_shared<OpenJob>();
  job->serial = next_screen_serial_++;
  job->slot = slot;
  job->kind = kind;
  job->view = m_hWnd;
  job->address = endpoint->server;
  job->port = endpoint->port;
  job->channel = camera - 1;
  // Relay opens always ask for stream 1.
  job->stream_index = 1;
  job->failure_text = failure_text;
  job->relay = relays_[relay].connector;
  job->relay_id = ansi_id;
  // Taken here, so even an open that later fails advances the slot's port counter.
  job->local_port = NextRelayStreamPort(slot);
  job->render = render_;
  return job;
}

bool CMainViewDlg::OpenLiveRelay(const std::string& id, int camera, const std::string& camera_name, int screen,
                                 int* out_screen) {
  // With no shared flag, each failure is told on its own.
  return OpenLiveRelay(id, camera, camera_name, screen, out_screen, nullptr);
}

bool CMainViewDlg::OpenLiveRelay(const std::string& id, int camera, const std::string& camera_name, int screen,
                                 int* out_screen, std::shared_ptr<bool> failure_told) {
  if (!render_ || m_hWnd == nullptr || camera < 1) return false;
  auto job = NewRelayOpen(id, camera, screen, kScreenLive, IDS_STREAM_INIT_FAILED);
  if (!job) return false;
  job->failure_told = std::move(failure_told);
  const int slot = job->slot;
  job->client = std::make_unique<CStreamClient>(render_.get(), slot, false);
  PrepareClient(*job->client, job->serial);
  // The server name shows the first 4 characters of the ID.
  job->client->SetServerName(id.substr(0, 4));
  job->client->SetCameraName(camera_name);
  StartOpen(job);
  if (out_screen != nullptr) *out_screen = slot;
  return true;
}

bool CMainViewDlg::OpenRemoteFileRelay(const std::string& id, int camera, char drive, const std::string& file_name,
                                       int screen, bool record_on_start, int* out_screen) {
  if (!render_ || m_hWnd == nullptr || camera < 1 || file_name.empty()) return false;
  auto job = NewRelayOpen(id, camera, screen, kScreenRemoteFile, IDS_REMOTE_INIT_FAILED);
  if (!job) return false;
  const int slot = job->slot;
  // The same recorder path as a direct recorder-file open; only the connection goes through the
  // relay.
  const std::string path = RecorderFilePath(drive, file_name, camera);
  auto client = std::make_unique<CRemoteFileStreamClient>(render_.get(), path, slot, record_on_start);
  job->remote = client.get();
  job->client = std::move(client);
  PrepareClient(*job->client, job->serial);
  job->client->SetServerName(id.substr(0, 4));
  job->client->SetCameraName(file_name);
  StartOpen(job);
  if (out_screen != nullptr) *out_screen = slot;
  return true;
}

}  // namespace vantor
