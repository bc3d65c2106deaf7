#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clientsdk/list_exchange.h"
#include "clientsdk/record_file_list.h"
#include "clientsdk/rv_client_sdk.h"

namespace clientsdk {

// The backup program's logged-in connection to one recorder: the playback session without
// clients, message sink or record-day mask. It keeps the day's lists in its own folder
// (<program folder>/backup-filelist/ADDR-PORT/), so a backup never disturbs the lists the
// playback program keeps, and owns the lists it hands to the backup jobs.
class CRvFileBackupServer : public CFileBackupServerInterface {
 public:
  CRvFileBackupServer();
  ~CRvFileBackupServer() override;

  int Connect(const char* ip, int port, const char* user, const char* password) override;
  int Login() override;
  void Disconnect() override;
  // The lists of the previous day are freed: the jobs that walked them must have ended.
  _FI_INFO_NEW_** SetDate(const char* day) override;
  int GetDeviceInfo(_DVR_INFO* out) override;
  const char* GetIp() override { return address_.c_str(); }
  int GetPort() override { return login_port_; }
  _FI_INFO_NEW_** GetFileLists() override;
  int GetListRefusal(int channel) override;
  void Cancel() override;

  // Where the session keeps its lists (ends in '/'); empty before Connect.
  std::string ListFolder() const { return folder_ ? folder_->path() : std::string(); }

 private:
  int login_port_ = 0;
  int device_type_ = 0;
  std::string address_;
  std::string day_;
  std::string program_folder_;
  std::optional<CFileListFolder> folder_;
  std::unique_ptr<CRecordFileList> lists_;
  ListRefusals refused_{};  // by the last SetDate
  // Guards server_ against being replaced or freed while Cancel reaches it, and cancelled_.
  std::mutex cancel_mutex_;
  bool cancelled_ = false;
  std::unique_ptr<CDVRServerInterface, void (*)(void*)> server_{nullptr,
                                                                 CRvStreamSDKFactory::OnDelete};
};

}  // namespace clientsdk
