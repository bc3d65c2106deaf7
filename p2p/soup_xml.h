#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crnat {

class CRudpSession;

// The device's control messages (root "SOUP"): writes each request as one session message and
// reads the device's replies, reporting them through four events.
class CSoupXml {
 public:
  enum _enProtocolEvent { kEventAuth = 0, kEventCamCount = 1, kEventPtz = 2, kEventVconData = 3 };
  using EventProc = int (*)(int event, void* payload, unsigned length, void* user);
  struct AuthReply {
    int error;
  };
  struct VconData {
    const std::uint8_t* data;
    int length;
  };

  void SetSession(CRudpSession* session) { session_ = session; }
  int SetProtocolEvent(int event, EventProc proc, void* user);

  static std::string AuthText(const char* user, const char* password);
  static std::string DevInfoText();
  // Nothing for an action without a name.
  static std::optional<std::string> PtzText(int channel, int action, signed char param1,
                                            signed char param2, int ticket);
  static std::string StreamText(int channel, int stream, bool start);
  static std::string VconCreateText(int id, const char* app, unsigned port, unsigned bufsz);
  static std::vector<std::uint8_t> VconDataMessage(int id, int length, const void* data);
  static std::string VconDestroyText(int id);
  static std::string VconEventText(const char* name);

  int CheckUserMsg(const char* user, const char* password);
  int GetCamCntMsg();
  int PtzCtrl(int channel, int action, bool start, char param1, char param2);
  int OpenChannel(int channel, int stream, bool start);
  int VconCreate(int id, const char* app, unsigned bufsz, unsigned port);
  int VconSend(int id, int length, const char* data);
  int VconDestroy(int id);
  int VconEvent(const char* name);

  // 1 for a message that is not a SOUP message, else 0 after the events it carried.
  int DataProc(const std::uint8_t* message, std::size_t length);

 private:
  int Send(const std::string& text);
  int ProtocolEventCall(int event, void* payload, unsigned length);
  void VconProc(const std::uint8_t* message, std::size_t length, long announced);

  struct Entry {
    EventProc proc = nullptr;
    void* user = nullptr;
  };
  CRudpSession* session_ = nullptr;
  Entry events_[4];
};

}  // namespace crnat
