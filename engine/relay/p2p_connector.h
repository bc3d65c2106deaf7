#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/protocol/login.h"
#include "engine/relay/rendezvous.h"
#include "engine/relay/udp_session.h"
#include "platform/net/socket.h"
#include "platform/rtp/random.h"

namespace engine::relay {

// Where the cloud's services are and how long to wait for them. The relay server has no
// built-in value: unset, only the LAN lookup is tried.
struct RelaySettings {
  std::string server;  // IPv4 text or host name of the relay and rendezvous server
  std::uint16_t server_port = 10086;
  std::string lan_group = "225.0.0.10";  // where the LAN probe goes
  std::uint16_t lan_port = 10010;
  std::string lan_interface;  // IPv4 address of the interface the probe leaves on; empty: any
  std::uint16_t device_lan_port = 6001;
  std::uint16_t udt_command_port = 6890;
  std::uint16_t udt_stream_port = 6891;
  std::chrono::milliseconds lan_wait{1500};
  PunchOptions punch;
  QueryOptions query;
  // A cloud stream channel's own media path, found from its media socket.
  PunchOptions media_punch{8, std::chrono::milliseconds(300), std::chrono::milliseconds(100), true};
  QueryOptions media_query{15, std::chrono::milliseconds(500), 10100};
  SessionTimings session;
};

class IP2PConnector {
 public:
  virtual ~IP2PConnector() = default;
  virtual int Connect(const char* server, int server_port, const char* id, int local_port,
                      const char* user, const char* password) = 0;
  virtual void CloseSocket() = 0;
  virtual int ProbeLan(int local_port, const std::string& id, sockaddr_in* peer) = 0;
  virtual int GetChannelList(protocol::ChannelTable* out) = 0;
  virtual int Notify(int a, int b, int c) = 0;
  virtual int SendCommand(std::uint8_t code, std::uint32_t value, std::uint8_t* result,
                          std::uint32_t request_value, const char* text) = 0;
  virtual int Query(std::uint8_t code, const char* text, std::uint8_t* buffer, std::size_t size,
                    std::uint8_t** answer, std::size_t* answer_size) = 0;
  virtual std::string GetId() const = 0;
  virtual bool IsViaServer() const = 0;
};

// Finds a device by cloud ID (LAN lookup, hole punching through the relay server, or the
// server's query answer reached over UDT) and owns the command session to it.
class CP2PConnector : public IP2PConnector {
 public:
  explicit CP2PConnector(RelaySettings settings);
  ~CP2PConnector() override;

  int Connect(const char* server, int server_port, const char* id, int local_port,
              const char* user, const char* password) override;
  void CloseSocket() override;
  // Any thread: a lookup, hole punching or server query under way gives up soon and none starts
  // after; for an owner that is closing.
  void Cancel() { cancelled_ = true; }
  int ProbeLan(int local_port, const std::string& id, sockaddr_in* peer) override;
  int GetChannelList(protocol::ChannelTable* out) override;
  int Notify(int a, int b, int c) override;
  int SendCommand(std::uint8_t code, std::uint32_t value, std::uint8_t* result,
                  std::uint32_t request_value, const char* text) override;
  int Query(std::uint8_t code, const char* text, std::uint8_t* buffer, std::size_t size,
            std::uint8_t** answer, std::size_t* answer_size) override;
  std::string GetId() const override { return id_; }
  bool IsViaServer() const override { return via_server_; }

  virtual bool CreateSocket();
  virtual bool PunchHole(const std::string& id, sockaddr_in* peer);
  virtual int Login();
  int QueryServer(const std::string& id, sockaddr_in* peer);
  int RequeryServer();
  bool IsOnLan() const { return on_lan_; }
  sockaddr_in GetPeer() const { return peer_; }
  const RelaySettings& Settings() const { return settings_; }
  // The relay server's endpoint, when it is set and resolves.
  std::optional<sockaddr_in> ServerEndpoint(int port) const;

 private:
  const RelaySettings settings_;
  int server_port_ = 0;
  std::string id_;
  std::string server_;
  std::string user_;
  std::string password_;
  std::unique_ptr<CUdpSession> session_;
  bool on_lan_ = false;
  bool via_server_ = false;
  std::atomic<bool> cancelled_{false};
  platform::net::Socket socket_;
  platform::rtp::RtpRandom random_;
  sockaddr_in peer_{};
};

std::unique_ptr<CP2PConnector> CreateP2PConnector(const RelaySettings& settings);

}  // namespace engine::relay
