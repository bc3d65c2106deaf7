#pragma once

#include <memory>

#include "p2p/config.h"

namespace crnat {

// A connection way: what a P2P handle forwards each operation to, and the event map through
// which the way reports received data upwards (set before ConnectToServer, read by the way's
// threads).
class ICorvoProtocol {
 public:
  enum _enProtocolType { kBubble = 0, kHole = 1, kTurn = 2 };
  enum _enEventType { kEventFrame = 0, kEventClosed = 1, kEventVconData = 2 };
  using EventProc = int (*)(int event, void* payload, unsigned length, void* user);
  struct FramePayload {
    int type;
    void* data;
    int length;
  };

  virtual ~ICorvoProtocol() = default;
  virtual int Send(const void* data, int len) = 0;
  virtual int PtzCtrl(int channel, int action, bool start, char param1, char param2) = 0;
  virtual int OpenChannel(int channel, int stream, bool open) = 0;
  // address and port: the cloud server that discovery found (dotted text; null when none).
  virtual int ConnectToServer(const char* address, unsigned short port,
                              const char* device_id) = 0;
  virtual int CheckUser(const char* user, const char* password) = 0;
  virtual int GetCamCnt() = 0;
  virtual int Close() = 0;
  virtual int VconCreate(int id, const char* app, unsigned bufsz, unsigned port) = 0;
  virtual int VconSend(int id, int len, const char* data) = 0;
  virtual int VconDestroy(int id) = 0;
  virtual int VconEvent(const char* name) = 0;

  // Null for a type this build does not offer.
  static std::unique_ptr<ICorvoProtocol> CreateCorvoProtocolIns(int type,
                                                                const Settings& settings);
  void SetEventProc(int event, EventProc proc, void* user);
  int EventMapCall(int event, void* payload, unsigned length);

 private:
  struct Entry {
    EventProc proc = nullptr;
    void* user = nullptr;
  };
  Entry events_[5];
};

}  // namespace crnat
