#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/corvo_way.h"
#include "p2p/device_answers.h"
#include "p2p/lumo_xml.h"
#include "p2p/rudp_session.h"
#include "p2p/soup_xml.h"

namespace crnat {

// The hole-punching way: the cloud server names the device's public address, both sides send
// packets to each other until the device's comes through, and a reliable-UDP session runs over
// that path. Device control uses the SOUP messages; stream data comes as stream messages.
class CHole : public ICorvoProtocol {
 public:
  explicit CHole(const Timings& timings);
  ~CHole() override;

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

  // Hooks and events, reached through the plain hole_* functions.
  int CreateSession(int random);
  int RecvProc(CRudpSession::ReceiveInfo* info);
  int SendPre(CRudpSession::SendInfo* info);
  int LdPack(const std::uint8_t* data, std::size_t length);
  void SessionClose();
  void HoleFromDev(const CLumoXml::HolePacket& packet);
  void DevReady(int random);
  void SoupAuth(int error);
  void SoapGetCamCnt(int count);
  void SoupVconRecv(const std::uint8_t* data, int length);

  CRudpSession& session() { return session_; }

 private:
  Timings timings_;
  CRudpSession session_;
  CLumoXml lumo_;
  CSoupXml soup_;
  std::string device_id_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> punched_{false};
  std::atomic<int> proposed_{-1};
  std::atomic<bool> device_ready_{false};

  DeviceAnswers answers_;

  std::mutex lock_;  // guards peer_ and hole_packet_
  std::condition_variable changed_;
  std::optional<sockaddr_in> peer_;
  bool hole_packet_ = false;
};

}  // namespace crnat
