#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "p2p/net_client.h"

namespace crnat {

// Command message bodies of the direct way (first byte: the message type).
inline constexpr std::uint8_t kMessageLogin = 0;
inline constexpr std::uint8_t kMessagePtz = 2;
inline constexpr std::uint8_t kMessageLoginAnswer = 3;
std::array<std::uint8_t, 44> LoginRequestBody(const char* user, const char* password);
std::array<std::uint8_t, 8> PtzBody(int channel, int code, bool start, char param1);

// The device TCP client as the direct way uses it: log in, PTZ, and frame data handed to a
// callback (on the socket thread).
class CNetClientInst : public CNetClient {
 public:
  using DataCallback = void (*)(const CommandData& data, void* user);

  explicit CNetClientInst(const Timings& timings);
  ~CNetClientInst() override;

  void SetDataCallback(DataCallback callback, void* user);
  // 0 accepted, -1 refused, -2 not connected (or the connection dropped), -3 no answer in time,
  // -4 the request could not be queued (the send queue is full).
  int CheckUser(const char* user, const char* password);
  int PtzCtl(int channel, int code, bool start, char param1, char param2);
  void setAudioWndPlay(int value) { audio_wnd_play_ = value; }

  void OnCommandMsg(int client_id, const CommandMessage& message) override;
  void OnCommandData(int client_id, const CommandData& data) override;
  void OnConnectRefused(int reason) override;

 private:
  Timings timings_;
  DataCallback on_data_ = nullptr;
  void* data_user_ = nullptr;
  int audio_wnd_play_ = 0;

  std::mutex lock_;  // guards the login answer flags
  std::condition_variable answered_cv_;
  bool answered_ = false;
  bool accepted_ = false;
};

}  // namespace crnat
