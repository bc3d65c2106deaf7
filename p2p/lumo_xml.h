#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "p2p/config.h"
#include "p2p/rudp_session.h"

class TiXmlElement;

namespace crnat {

// The cloud server's messages on a way's session socket: writes the relay and hole requests and
// the hole packet (sent around the protocol), and reads the server's answers as the session's
// receive hook. Answers count only from the server asked; a device's hole packet only when it
// carries the random value of the current request.
class CLumoXml {
 public:
  enum _enEventType { kEventReady = 0, kEventHoleFromDevice = 1 };
  using EventProc = int (*)(int event, void* payload, int length, void* user);

  struct _tagHolePeerInfo {
    std::uint32_t ip = 0;  // network order; 0: none
    int port = 0;
    int error = 0;
  };
  struct RelayAnswer {
    std::uint32_t relay_ip = 0;
    int relay_port = 0;
    std::uint32_t device_ip = 0;
    int device_port = 0;
    int error = 0;
  };
  struct HolePacket {
    int random;
    sockaddr_in source;
  };

  CLumoXml(CRudpSession* session, const Timings& timings)
      : session_(session), timings_(timings) {}

  void SetServer(const sockaddr_in& server) { server_ = server; }
  void SetEventProc(int event, EventProc proc, void* user);

  static std::string RelayRequestText(int tick, const char* device_id);
  static std::string HoleRequestText(int tick, const char* device_id, int random);
  static std::string HolePacketText(int tick, int random);

  RelayAnswer TurnReq(const char* device_id);
  _tagHolePeerInfo HoleReq(const char* device_id, int random);
  int HoleTo(const _tagHolePeerInfo& peer, int random);
  int WaitForReadySignal();

  // Hook 4: -1 for a datagram that is not a cloud message; 0 when it was one (marked dropped).
  int DataProc(CRudpSession::ReceiveInfo* info);

 private:
  int EventCall(int event, void* payload, int length);
  void HandleServerAnswer(int command, const TiXmlElement* root);
  int Send(const std::string& text, const sockaddr_in& to);

  struct Entry {
    EventProc proc = nullptr;
    void* user = nullptr;
  };

  CRudpSession* session_;
  Timings timings_;
  sockaddr_in server_{};
  Entry events_[2];

  std::mutex lock_;  // guards the answers and flags below
  std::condition_variable changed_;
  RelayAnswer relay_;
  _tagHolePeerInfo hole_;
  bool relay_answered_ = false;
  bool hole_answered_ = false;
  bool ready_ = false;
};

// Milliseconds since the system started, as the cloud messages carry them.
int SystemTick();

}  // namespace crnat
