/*
 * Runs one playback session against one recorder. Connect creates the recorder link and the list
 * folder for that address and port, Login fixes the day and fetches its lists, and CreateClient
 * gives each channel a client fed from the installed lists. Lists arrive two ways:
 * RequestFileLists pauses the link and downloads them itself, while OnRecvMessage saves pushed
 * lists on the link's thread and posts their installation to the GUI thread. push_mutex_ guards
 * the day, folder and pending lists, lists_mutex_ guards the installed lists, and cancel_mutex_
 * guards server_ against Cancel.
 */
#include "clientsdk/file_stream_client_server.h"

#include <cstring>
#include <new>

#include "clientsdk/file_stream_client.h"
#include "engine/protocol/protocol.h"
#include "platform/streamsdk/stream_sdk.h"
#include "platform/ui/messages.h"
#include "platform/win/module_path.h"

namespace clientsdk {
namespace {

namespace protocol = engine::protocol;
namespace sdk = platform::streamsdk;

}  // namespace

// alive_ holds a pointer to this session; posted installations keep only a weak_ptr to it, so once
// the destructor frees alive_ their lock() fails and they do nothing.
CRvFileStreamClientServer::CRvFileStreamClientServer()
    : program_folder_(platform::win::DataFolder().string()),
      alive_(std::make_shared<CRvFileStreamClientServer*>(this)) {}

// Disconnect closes every client before the link and the lists they read are freed.
CRvFileStreamClientServer::~CRvFileStreamClientServer() { Disconnect(); }

int CRvFileStreamClientServer::Connect(const char* ip, int port, const char* user,
                                       const char* password) {
  if (ip == nullptr) return RV_BAD_ARGUMENT;
  login_port_ = port;
  // The file port is derived from the login port: port 9000 gives file_port_ 9002, which each
  // client receives in SetSource.
  file_port_ = port + 2;
  address_ = std::string(ip).substr(0, 47);
  // The old link is disconnected outside the lock; the reset below frees it through OnDelete.
  if (server_) server_->Disconnect();
  {
    std::lock_guard cancel(cancel_mutex_);
    server_.reset(CRvStreamSDKFactory::OnCreateRvDVRServer(address_.c_str(), login_port_));
    if (!server_) return RV_BAD_ARGUMENT;
    // A Cancel made before this Connect is carried over to the new link.
    if (cancelled_) server_->Cancel();
  }
  {
    std::lock_guard lock(push_mutex_);
    folder_.emplace(program_folder_, "filelist", address_, login_port_);
  }
  // The sink is set only after server_ exists, because OnRecvMessage reads server_.
  server_->SetMessageSink(this);
  return server_->Connect(user, password);
}

int CRvFileStreamClientServer::Login(const char* day) {
  {
    std::lock_guard lock(push_mutex_);
    // A null day leaves the day empty; longer text is cut to 15 characters.
    day_ = day != nullptr ? std::string(day).substr(0, 15) : "";
  }
  if (!server_) return RV_NOT_CONNECTED;
  const int code = server_->Login();
  if (code != RV_OK) return code;
  // Stored atomically because OnRecvMessage reads the device type on the link's thread.
  device_type_.store(server_->GetDeviceType());
  // Its result is not needed here: the call also installs the lists.
  RequestFileLists();
  return RV_OK;
}

_FI_INFO_NEW_** CRvFileStreamClientServer::RequestFileLists() {
  if (server_) {
    std::string day;
    // These are copies, so the download runs without push_mutex_ held and the link's thread can
    // still reach them.
    std::optional<CFileListFolder> folder;
    {
      std::lock_guard lock(push_mutex_);
      day = day_;
      folder = folder_;
    }
    // The exchange reads its replies itself; the sink is quiet until it is over.
    server_->PauseRecv(1);
    // mask_ changes only when a download succeeds; a failed one keeps the earlier month's mask.
    std::uint32_t mask = 0;
    if (folder && IsDayText(day.c_str())) {
      // Recorders of this type return the mask with the channel lists; the others need an archive
      // download and then a separate day query.
      if (device_type_.load() == CRvStreamSDKFactory::kDeviceTypeChannelLists) {
        if (folder->DownloadChannelFileLists(*server_, day, &mask)) mask_.store(mask);
      } else {
        folder->DownloadFileListArchive(*server_, day);
        if (folder->QueryRecordDayMask(*server_, day, &mask)) mask_.store(mask);
      }
    }
    server_->PauseRecv(0);
  }
  // This runs even without a link, so lists already saved in the folder, or empty ones, are still
  // installed.
  return LoadFileLists();
}

_FI_INFO_NEW_** CRvFileStreamClientServer::LoadFileLists() {
  std::unique_ptr<CRecordFileList> store;
  {
    std::lock_guard lock(push_mutex_);
    // Before Connect there is no folder, so an empty store is installed and lists_ is never null
    // after this.
    store = folder_ ? folder_->Load(device_type_.load(), day_) : std::make_unique<CRecordFileList>();
  }
  std::lock_guard lock(lists_mutex_);
  Install(std::move(store));
  return lists_->GetLists();
}

void CRvFileStreamClientServer::Install(std::unique_ptr<CRecordFileList> store) {
  // The store from two installs ago is freed here.
  previous_lists_ = std::move(lists_);
  lists_ = std::move(store);
}

_FI_INFO_NEW_* CRvFileStreamClientServer::ListOf(int channel) {
  // No range check: both callers keep channel within 0..kChannels-1 and hold lists_mutex_.
  return lists_ ? lists_->GetLists()[channel] : nullptr;
}

void CRvFileStreamClientServer::DistributeFileLists() {
  std::lock_guard lock(lists_mutex_);
  Distribute(false);
}

void CRvFileStreamClientServer::Distribute(bool keep_segments) {
  std::string day;
  {
    std::lock_guard lock(push_mutex_);
    day = day_;
  }
  for (int channel = 0; channel < kChannels; ++channel) {
    CFileStreamClientInterface* client = clients_[channel].get();
    if (client == nullptr) continue;
    // Only CRvFileStreamClient can keep its segment; any other client type restarts the day even
    // for pushed lists.
    auto* own = dynamic_cast<CRvFileStreamClient*>(client);
    if (keep_segments && own != nullptr) {
      own->ReplaceFileList(ListOf(channel));
    } else {
      client->SetFileList(day.c_str(), ListOf(channel));
    }
  }
}

void CRvFileStreamClientServer::SetDate(const char* day) {
  if (day == nullptr) return;
  {
    std::lock_guard lock(push_mutex_);
    day_ = std::string(day).substr(0, 15);
    // Pushed lists not yet installed belong to the old day and are dropped.
    pushed_.reset();
  }
  // Stopped, not merely told to stop: no worker ends its segment (12001) while the day changes.
  StopAll();
  // Without a link the day changes, but lists are neither reloaded nor handed out.
  if (!server_) return;
  RequestFileLists();
  DistributeFileLists();
}

CFileStreamClientInterface* CRvFileStreamClientServer::CreateClient(CVideoRender* render,
                                                                   HWND window, int channel,
                                                                   int id, const char* name) {
  if (render == nullptr || !server_ || channel < 0 || channel >= kChannels) return nullptr;
  // A client already on this channel is closed before its replacement is made.
  DeleteClient(channel);
  _FI_INFO_NEW_* list = nullptr;
  {
    std::lock_guard lock(lists_mutex_);
    list = ListOf(channel);
  }
  CFileStreamClientInterface* client =
      CRvClientSDKFacotry::OnCreateFileStreamClient(list, render, window, id, name);
  if (client == nullptr) return nullptr;
  // Clients that share clock_ pace their pictures against one session time.
  if (auto* own = dynamic_cast<CRvFileStreamClient*>(client)) own->SetClock(clock_);
  std::string day;
  {
    std::lock_guard lock(push_mutex_);
    day = day_;
  }
  client->SetSource(address_.c_str(), file_port_, channel, day.c_str());
  // The session takes ownership only after the source is set.
  clients_[channel].reset(client);
  return client;
}

CFileStreamClientInterface* CRvFileStreamClientServer::Client(int channel) {
  if (channel < 0 || channel >= kChannels) return nullptr;
  return clients_[channel].get();
}

_FI_INFO_NEW_** CRvFileStreamClientServer::GetFileLists() {
  // Pushed lists waiting for the GUI thread are installed first, so the caller receives the newest
  // ones.
  InstallPushedLists();
  std::lock_guard lock(lists_mutex_);
  return lists_ ? lists_->GetLists() : nullptr;
}

int CRvFileStreamClientServer::GetClientId(int channel) {
  CFileStreamClientInterface* client = Client(channel);
  return client != nullptr ? client->GetId() : -1;
}

void CRvFileStreamClientServer::DeleteClient(int channel) {
  if (channel < 0 || channel >= kChannels || !clients_[channel]) return;
  // Out of the slot first: a handler reached from Close finds the channel empty.
  std::unique_ptr<CFileStreamClientInterface> client = std::move(clients_[channel]);
  client->Close();
}

void CRvFileStreamClientServer::StopAll() {
  for (auto& client : clients_) {
    if (client) client->Stop();
  }
}

void CRvFileStreamClientServer::SetPlayStateAll(int state) {
  for (auto& client : clients_) {
    if (client) client->SetPlayState(state);
  }
}

int CRvFileStreamClientServer::GetClientPlayState(int channel) {
  CFileStreamClientInterface* client = Client(channel);
  // With no client, state 5 is reported.
  return client != nullptr ? client->GetPlayState() : 5;
}

void CRvFileStreamClientServer::GetClientPlayTime(int channel, _DATETIME* out) {
  if (out == nullptr) return;
  CFileStreamClientInterface* client = Client(channel);
  if (client != nullptr) {
    client->GetPlayTime(out);
  } else {
    *out = {};
  }
}

void CRvFileStreamClientServer::SetDisplayAll(int show) {
  for (auto& client : clients_) {
    if (client) client->SetDisplay(show);
  }
}

void CRvFileStreamClientServer::SetRenderAll(CVideoRender* render) {
  if (render == nullptr) return;
  for (auto& client : clients_) {
    if (client) client->SetRender(render);
  }
}

int CRvFileStreamClientServer::GetDeviceInfo(_DVR_INFO* out) {
  if (out == nullptr) return 0;
  // Cleared first, so without a link the caller gets zeros and 0.
  std::memset(out, 0, sizeof *out);
  return server_ ? server_->GetDeviceInfo(out) : 0;
}

void CRvFileStreamClientServer::Disconnect() {
  // Clients go first because they walk lists and use ports of this link.
  for (int channel = 0; channel < kChannels; ++channel) DeleteClient(channel);
  if (server_) server_->Disconnect();
  {
    std::lock_guard cancel(cancel_mutex_);
    // Freed under cancel_mutex_ so a concurrent Cancel never reaches a freed link.
    server_.reset();
  }
  {
    std::lock_guard lock(lists_mutex_);
    lists_.reset();
    previous_lists_.reset();
  }
  std::lock_guard lock(push_mutex_);
  pushed_.reset();
}

std::string CRvFileStreamClientServer::ListFolder() const {
  std::lock_guard lock(push_mutex_);
  return folder_ ? folder_->path() : std::string();
}

void CRvFileStreamClientServer::OnRecvMessage(const char* message) {
  if (message == nullptr || !server_) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message);
  const auto header = protocol::DecodeMessageHeader({bytes, protocol::kMessageHeaderSize});
  // Messages whose header does not decode, or whose length is invalid, are ignored.
  if (!header || !protocol::HasValidLength(*header)) return;
  if (header->command == sdk::kCmdRecordDays) {
    // The mask is read only when the message carries at least 4 bytes after the header.
    if (header->length >= protocol::kMessageHeaderSize + 4) {
      mask_.store(protocol::LoadU32(bytes + protocol::kMessageHeaderSize));
    }
    return;
  }
  if (header->command != sdk::kCmdFileList) return;
  std::string day;
  std::optional<CFileListFolder> folder;
  {
    std::lock_guard lock(push_mutex_);
    day = day_;
    folder = folder_;
  }
  if (!folder || !folder->SaveFileListArchive(*server_, bytes, header->length, day)) return;
  // Loaded outside the lock; the day check below discards the result if the day changed meanwhile.
  auto store = folder->Load(device_type_.load(), day);
  {
    std::lock_guard lock(push_mutex_);
    // Lists of a day the host has left are not installed.
    if (day != day_) return;
    pushed_ = std::move(store);
  }
  // Installed on the host's thread, never on the link's: clients and the time line walk lists.
  std::weak_ptr<CRvFileStreamClientServer*> alive = alive_;
  platform::ui::PostToGuiThread([alive] {
    if (auto session = alive.lock()) (*session)->InstallPushedLists();
  });
}

void CRvFileStreamClientServer::InstallPushedLists() {
  std::unique_ptr<CRecordFileList> store;
  {
    std::lock_guard lock(push_mutex_);
    // Taken out under the lock, so a second posted call finds nothing and returns.
    store = std::move(pushed_);
  }
  if (!store) return;
  // Playing clients keep their segment and find the next one in the new lists.
  std::lock_guard lock(lists_mutex_);
  Install(std::move(store));
  Distribute(true);
}

void CRvFileStreamClientServer::Cancel() {
  std::lock_guard cancel(cancel_mutex_);
  // The flag is set even with no link, so the next Connect applies it.
  cancelled_ = true;
  if (server_) server_->Cancel();
}

}  // namespace clientsdk
