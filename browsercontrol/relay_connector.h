#pragma once
// CRelayConnector: how the control reaches a recorder known by device ID. It asks the local
// network first (the LAN probe) and otherwise the relay server where the device is; it then logs
// in over plain UDP, keeps the channel names, and sends the stream requests and file queries of
// the control, each on a socket of its own. Every exchange is a datagram to the device's address,
// and an answer counts only from the address it was asked of.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/protocol/login.h"
#include "engine/relay/p2p_connector.h"
#include "platform/net/socket.h"
#include "platform/rtp/random.h"

namespace vantor {

inline constexpr int kRelayChannelRows = 36;
inline constexpr std::size_t kStreamAnswerSize = 14;
inline constexpr std::uint32_t kLiveStreamKind = 102;
inline constexpr std::uint32_t kFileStreamKind = 103;
inline constexpr std::size_t kLookupSize = 20;

// The 20-byte lookup of a device ID at the relay server, from `fd`: up to 10 attempts of 500 ms;
// true with *peer from a 'p' answer that names it (offset 6) or from the source of a 'g'
// datagram; a 'p' answer saying the device is unknown fails at once. Only datagrams from the
// server count. When `cancelled` turns true it gives up within a few tens of milliseconds.
using Cancelled = std::function<bool()>;
bool LookupRelayPeer(int fd, const sockaddr_in& server, const std::string& id, sockaddr_in* peer,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(500),
                     const Cancelled& cancelled = {});

class CRelayConnector {
 public:
  // The LAN probe's group, port, wait and interface and the device's LAN port come from the
  // settings (the probe waits 500 ms unless they say otherwise).
  explicit CRelayConnector(engine::relay::RelaySettings settings);
  ~CRelayConnector();
  CRelayConnector(const CRelayConnector&) = delete;
  CRelayConnector& operator=(const CRelayConnector&) = delete;

  // 10000, 10201 (no server or ID), 10106 (socket), 10102 (not found), 10202 (login refused)
  // or 10100 (no login answer).
  int Connect(const char* server, int server_port, const char* id, int local_port,
              const char* user, const char* password);
  int Start() { return 10000; }
  void CloseSocket();
  // 10000 with *peer when a device answered the LAN probe for the ID, else 10100.
  int ProbeLan(int local_port, const std::string& id, sockaddr_in* peer);
  void GetChannelList(engine::protocol::ChannelTable* out) const { *out = channels_; }
  // Kind 102 asks for a live stream, 103 for the recording file named by `text`, of the camera
  // numbered from 1. True with the 14-byte answer; false at once when `cancel` is set.
  bool RequestStream(int camera, int stream_index, std::uint8_t* answer, std::uint32_t kind,
                     const char* text, const std::atomic<bool>* cancel = nullptr);
  bool Query(std::uint8_t code, const char* text, std::uint8_t* buffer, std::size_t size,
             std::uint8_t** answer, std::size_t* answer_size);
  const std::string& GetId() const { return id_; }
  bool IsOnLan() const { return on_lan_; }
  sockaddr_in Peer() const { return peer_; }
  // The relay server's endpoint; unset before Connect or when the address does not resolve.
  std::optional<sockaddr_in> ServerEndpoint() const;
  // From any thread: a connect, request or query under way (and every later one) gives up
  // within a few tens of milliseconds. For a control going away.
  void Cancel() { cancelled_.store(true); }

 private:
  bool CreateSocket(platform::net::Socket* socket, int local_port);
  int Login();
  void SetChannelList(engine::protocol::ByteView names, int count);
  // A request socket: port 0, and the device looked up again when it is not on the LAN.
  bool RequestSocket(platform::net::Socket* socket, sockaddr_in* peer, const Cancelled& cancelled);
  // Cancel(), or the caller's own flag when given.
  Cancelled CancelledBy(const std::atomic<bool>* cancel) const;

  engine::relay::RelaySettings settings_;
  int server_port_ = 0;
  std::string id_;
  std::string server_;
  std::string user_;
  std::string password_;
  bool on_lan_ = false;
  engine::protocol::ChannelTable channels_;
  platform::net::Socket socket_;
  platform::rtp::RtpRandom random_;
  sockaddr_in peer_{};
  std::atomic<bool> cancelled_{false};
};

}  // namespace vantor
