#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "p2p/config.h"
#include "p2p/corvo_way.h"
#include "p2p/net_client_inst.h"

struct vcon_record;

namespace crnat {

// Device code of a PTZ action on the direct way (with start); 255 for an action without one.
int BubblePtzCode(int action);

// The direct way: the device's address comes from the LAN search or the relay lookup; control
// runs over the device TCP client, and each vcon is further TCP connections to the device with
// a receive thread of its own.
class CBubbleProtocol : public ICorvoProtocol {
 public:
  using CloseCallback = void (*)(void* user);

  explicit CBubbleProtocol(const Settings& settings);
  ~CBubbleProtocol() override;

  int Send(const void* data, int len) override;
  int PtzCtrl(int channel, int action, bool start, char param1, char param2) override;
  int OpenChannel(int channel, int stream, bool open) override;
  int ConnectToServer(const char* address, unsigned short port, const char* device_id) override;
  int CheckUser(const char* user, const char* password) override;
  int GetCamCnt() override;
  int Close() override;
  int VconCreate(int id, const char* app, unsigned bufsz, unsigned port) override;
  int VconSend(int id, int len, const char* data) override;
  int VconDestroy(int id) override;
  int VconEvent(const char* name) override;
  void RegisterClose(CloseCallback callback, void* user);
  void setAudioWndPlay(int value) { client_.setAudioWndPlay(value); }

  void OnBubbleRecvData(const CNetClient::CommandData& data);
  bool OnNetInstDisconnect();
  int vcon_threads() const { return vcon_thread_count_.load(); }

 private:
  struct VconThread {
    int id;
    std::thread thread;
  };
  void VconRecvThread(std::shared_ptr<vcon_record> record);
  void EndVcons();

  Settings settings_;
  CNetClientInst client_;
  std::atomic<CloseCallback> on_close_{nullptr};
  std::atomic<void*> close_user_{nullptr};
  char address_[32] = {};
  int port_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<int> vcon_thread_count_{0};

  std::mutex vcons_lock_;  // guards vcons_
  std::vector<VconThread> vcons_;
};

}  // namespace crnat
