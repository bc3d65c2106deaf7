#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/protocol/login.h"

namespace engine::relay {

// How long a session waits for each answer; tests shorten them.
struct SessionTimings {
  std::chrono::milliseconds login_wait{500};
  std::chrono::milliseconds command_wait{200};
  std::chrono::milliseconds retry_pause{2};
  int udt_timeout_ms = 5000;
};

inline constexpr std::size_t kCommandResultSize = 14;

// The login and command exchange with a device over the connector's UDP socket. Answers count
// only when they come from the device's address and port.
class CUdpSession {
 public:
  explicit CUdpSession(SessionTimings timings = {});
  virtual ~CUdpSession();
  CUdpSession(const CUdpSession&) = delete;
  CUdpSession& operator=(const CUdpSession&) = delete;

  virtual int GetChannelList(protocol::ChannelTable* out);
  // 10000 with the 14 result bytes, 10104 without a fitting answer, 10506 device absent.
  virtual int SendCommand(const std::string& id, std::uint8_t code, std::uint32_t value,
                          std::uint8_t* result, std::uint32_t request_value, const char* text);
  // The answer lands in `buffer`; *answer and *answer_size point at it on success.
  virtual int Query(std::uint8_t code, const char* text, std::uint8_t* buffer, std::size_t size,
                    std::uint8_t** answer, std::size_t* answer_size);
  virtual int Login(const std::string& id, const std::string& user, const std::string& password,
                    bool via_server, const sockaddr_in& peer);
  virtual int Notify(int a, int b, int c);
  // The socket stays its owner's.
  virtual bool Init(int socket, const sockaddr_in& peer, const std::string& id);
  // Once `cancelled` is set, a wait for an answer gives up soon and a login tries no more: the
  // owner is closing. The flag outlives the session.
  void SetCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }

  // Rebuilds the table from the names (to the end of the received bytes) and the device's count.
  void SetChannelList(protocol::ByteView names, int count);

 protected:
  // Applies a login answer (first byte 10): 10202 refused, else the table and 10000.
  int TakeLoginAnswer(protocol::ByteView answer);

  const SessionTimings timings_;
  int socket_ = -1;
  sockaddr_in peer_{};
  std::string id_;
  protocol::ChannelTable channels_;
  const std::atomic<bool>* cancelled_ = nullptr;
  bool Cancelled() const { return cancelled_ != nullptr && cancelled_->load(); }

 private:
  // One datagram from the peer within the wait; datagrams of anyone else are dropped.
  std::optional<std::size_t> ReceiveFromPeer(std::uint8_t* buffer, std::size_t size,
                                             std::chrono::milliseconds wait);
};

}  // namespace engine::relay
