#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clientsdk/list_exchange.h"
#include "clientsdk/playback_clock.h"
#include "clientsdk/record_file_list.h"
#include "clientsdk/rv_client_sdk.h"

namespace clientsdk {

// One logged-in playback connection to one recorder: the recorder link, the file lists of the
// chosen day and its month's record-day mask, and up to 64 playback clients, one per channel.
class CRvFileStreamClientServer : public CFileStreamClientServerInterface,
                                  public CStreamMessageSink {
 public:
  CRvFileStreamClientServer();
  ~CRvFileStreamClientServer() override;

  int Connect(const char* ip, int port, const char* user, const char* password) override;
  int Login(const char* day) override;
  void Disconnect() override;
  _FI_INFO_NEW_** RequestFileLists() override;
  int GetDeviceInfo(_DVR_INFO* out) override;
  void SetDate(const char* day) override;
  CFileStreamClientInterface* CreateClient(CVideoRender* render, HWND window, int channel, int id,
                                           const char* name) override;
  const char* GetIp() override { return address_.c_str(); }
  int GetPort() override { return login_port_; }
  _FI_INFO_NEW_** GetFileLists() override;
  int GetClientId(int channel) override;
  void DeleteClient(int channel) override;
  void StopAll() override;
  unsigned GetRecordDayMask() override { return mask_.load(); }
  void ClearRecordDayMask() override { mask_.store(0); }
  void OnRecvMessage(const char* message) override;
  int GetClientPlayState(int channel) override;
  void GetClientPlayTime(int channel, _DATETIME* out) override;
  void SetDisplayAll(int show) override;
  void SetRenderAll(CVideoRender* render) override;
  void Cancel() override;

  _FI_INFO_NEW_** LoadFileLists();
  void DistributeFileLists();
  void SetPlayStateAll(int state);
  // Lists the recorder pushed are installed here, on the host's thread.
  void InstallPushedLists();
  // Where the session keeps its lists (ends in '/'); empty before Connect.
  std::string ListFolder() const;

 private:
  // Replaces the store; the one it replaces is freed one generation later, so a time line or
  // client still walking it is safe until the host has taken the new lists.
  // Both with lists_mutex_ held.
  void Install(std::unique_ptr<CRecordFileList> store);
  _FI_INFO_NEW_* ListOf(int channel);
  // Hands every client its channel's list; `keep_segments`: playing clients keep their segment
  // (pushed lists of the same day), else they start the day afresh. With lists_mutex_ held.
  void Distribute(bool keep_segments);
  CFileStreamClientInterface* Client(int channel);

  int login_port_ = 0;
  int file_port_ = 0;
  std::atomic<int> device_type_{0};
  std::string address_;
  std::string program_folder_;
  std::atomic<std::uint32_t> mask_{0};
  // Guards lists_ and previous_lists_ and their handing out to the clients: a date change (the
  // host's date thread) and pushed lists (its window thread) replace them one at a time.
  std::mutex lists_mutex_;
  std::unique_ptr<CRecordFileList> lists_;
  std::unique_ptr<CRecordFileList> previous_lists_;
  // Guards server_ against being replaced or freed while Cancel reaches it, and cancelled_.
  std::mutex cancel_mutex_;
  bool cancelled_ = false;
  std::unique_ptr<CDVRServerInterface, void (*)(void*)> server_{nullptr,
                                                                 CRvStreamSDKFactory::OnDelete};
  std::array<std::unique_ptr<CFileStreamClientInterface>, kChannels> clients_;
  // The session's time, which its clients pace from.
  std::shared_ptr<CPlaybackClock> clock_ = std::make_shared<CPlaybackClock>();

  // Guards day_, folder_ and pushed_: the recorder link's thread reads them for a pushed list.
  mutable std::mutex push_mutex_;
  std::string day_;
  std::optional<CFileListFolder> folder_;
  std::unique_ptr<CRecordFileList> pushed_;
  // Lets a posted installation know whether the session still exists.
  std::shared_ptr<CRvFileStreamClientServer*> alive_;
};

}  // namespace clientsdk
