#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/config.h"
#include "p2p/corvo_way.h"
#include "p2p/device_answers.h"
#include "p2p/lumo_xml.h"
#include "p2p/relay_cipher.h"
#include "p2p/rudp_session.h"
#include "p2p/soup_xml.h"
#include "p2p/turn_head.h"

namespace crnat {

// The relay way: the cloud server names a relay, the way binds itself there with an encrypted
// request, and the reliable-UDP session runs through the relay with a 32-byte head in front of
// every packet. Device control and stream data are as on the hole way.
class CCRudpaProtocol : public ICorvoProtocol {
 public:
  explicit CCRudpaProtocol(const Settings& settings);
  ~CCRudpaProtocol() override;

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
  int GetProtocolValue() const { return kTurn; }

  // Hooks and events, reached through the plain turn_* functions.
  int CreateSession(int nonce);
  int RecvProc(CRudpSession::ReceiveInfo* info);
  int SendPre(CRudpSession::SendInfo* info);
  int LdPack(const std::uint8_t* data, std::size_t length);
  void SessionClose();
  void SoupAuth(int error);
  void SoapGetCamCnt(int count);
  void SoupPtz(int error);
  void SoupVconRecv(const std::uint8_t* data, int length);

 private:
  int Bind(const sockaddr_in& relay);

  Timings timings_;
  std::unique_ptr<myAes> cipher_;  // none: no key configured
  CRudpSession session_;
  CLumoXml lumo_;
  CSoupXml soup_;
  std::string device_id_;
  std::atomic<std::uint32_t> nonce_{0};
  std::atomic<bool> connected_{false};

  DeviceAnswers answers_;

  std::mutex lock_;  // guards relay_, bound_ and values_
  std::condition_variable changed_;
  std::optional<sockaddr_in> relay_;
  bool bound_ = false;
  BindingValues values_{};
};

}  // namespace crnat
