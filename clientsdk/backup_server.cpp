/*
 * Drives one backup session with a recorder: Connect makes the server object and the list folder,
 * Login records the device type, and SetDate fetches the day's file lists into that folder, loads
 * them and drops the channels whose lists were not fetched. GetFileLists and GetListRefusal then
 * report what the last SetDate left. Cancel and the replacing or freeing of server_ share
 * cancel_mutex_, so a Cancel from another thread never reaches a server being swapped.
 */
#include "clientsdk/backup_server.h"

#include <cstring>

#include "platform/win/module_path.h"

namespace clientsdk {

CRvFileBackupServer::CRvFileBackupServer()
    : program_folder_(platform::win::DataFolder().string()) {}

CRvFileBackupServer::~CRvFileBackupServer() { Disconnect(); }

int CRvFileBackupServer::Connect(const char* ip, int port, const char* user,
                                 const char* password) {
  if (ip == nullptr) return RV_BAD_ARGUMENT;
  login_port_ = port;
  address_ = std::string(ip).substr(0, 47);
  if (server_) server_->Disconnect();
  {
    std::lock_guard cancel(cancel_mutex_);
    // Created under the lock so that a concurrent Cancel sees either the old server or the new
    // one, never one half replaced.
    server_.reset(CRvStreamSDKFactory::OnCreateRvDVRServer(address_.c_str(), login_port_));
    if (!server_) return RV_BAD_ARGUMENT;
    // A Cancel that came before this Connect also applies to the new server.
    if (cancelled_) server_->Cancel();
  }
  // Rebuilt on each Connect, so the folder always follows the current address and port.
  folder_.emplace(program_folder_, "backup-filelist", address_, login_port_);
  return server_->Connect(user, password);
}

int CRvFileBackupServer::Login() {
  if (!server_) return RV_NOT_CONNECTED;
  const int code = server_->Login();
  if (code != RV_OK) return code;
  device_type_ = server_->GetDeviceType();
  return RV_OK;
}

_FI_INFO_NEW_** CRvFileBackupServer::SetDate(const char* day) {
  if (day == nullptr) return nullptr;
  day_ = std::string(day).substr(0, 15);
  // Cleared before the checks below, so a call without a server reports every channel as kNone.
  refused_.fill(ListRefusal::kNone);
  if (!server_ || !folder_) return nullptr;
  // The exchanges read their replies themselves; nothing else reads this link.
  server_->PauseRecv(1);
  if (IsDayText(day_.c_str())) {
    std::uint32_t mask = 0;
    // Channel-list devices are asked per channel. Others send one archive and then a day mask.
    if (device_type_ == CRvStreamSDKFactory::kDeviceTypeChannelLists) {
      folder_->DownloadChannelFileLists(*server_, day_, &mask, &refused_);
    } else {
      folder_->DownloadFileListArchive(*server_, day_, &refused_);
      folder_->QueryRecordDayMask(*server_, day_, &mask);
    }
  }
  server_->PauseRecv(0);
  lists_ = folder_->Load(device_type_, day_);
  // A channel whose list of the day was not fetched has no list: what an earlier download left
  // is not taken for the recorder's word.
  for (int c = 0; c < kChannels; ++c) {
    if (NotFetched(refused_[static_cast<std::size_t>(c)])) lists_->ClearChannel(c);
  }
  return lists_->GetLists();
}

int CRvFileBackupServer::GetDeviceInfo(_DVR_INFO* out) {
  if (out == nullptr) return 0;
  std::memset(out, 0, sizeof *out);
  return server_ ? server_->GetDeviceInfo(out) : 0;
}

_FI_INFO_NEW_** CRvFileBackupServer::GetFileLists() {
  return lists_ ? lists_->GetLists() : nullptr;
}

int CRvFileBackupServer::GetListRefusal(int channel) {
  static_assert(RV_LIST_TAKEN == static_cast<int>(ListRefusal::kNone) &&
                RV_LIST_TOO_LARGE == static_cast<int>(ListRefusal::kTooLarge) &&
                RV_LIST_INFLATES_TOO_FAR == static_cast<int>(ListRefusal::kInflatesTooFar) &&
                RV_LIST_BAD_ENTRY == static_cast<int>(ListRefusal::kBadEntry) &&
                RV_LIST_UNREADABLE == static_cast<int>(ListRefusal::kUnreadable) &&
                RV_LIST_NOT_RECEIVED == static_cast<int>(ListRefusal::kNotReceived) &&
                RV_LIST_NO_ANSWER == static_cast<int>(ListRefusal::kNoAnswer));
  // An out-of-range channel reads as taken, not as an error.
  if (channel < 0 || channel >= kChannels) return RV_LIST_TAKEN;
  return static_cast<int>(refused_[static_cast<std::size_t>(channel)]);
}

void CRvFileBackupServer::Disconnect() {
  lists_.reset();
  if (server_) server_->Disconnect();
  {
    std::lock_guard cancel(cancel_mutex_);
    // Reset under the lock so that Cancel never calls a freed server.
    server_.reset();
  }
}

void CRvFileBackupServer::Cancel() {
  std::lock_guard cancel(cancel_mutex_);
  // The flag is not cleared here, so each later Connect cancels its new server at once.
  cancelled_ = true;
  if (server_) server_->Cancel();
}

}  // namespace clientsdk
