/*
 * Locates a device by its cloud id and opens the command session to it. Connect tries a LAN probe
 * first; off the LAN it punches a hole through the relay server and, if that fails, asks the
 * server for the device's address and marks the path as via_server_. The path decides the session
 * type, which is given the connector's one UDP socket, the peer and the id before it logs in.
 * Later calls forward to that session, and the cancel flag is shared with the lookups and the
 * session so another thread can stop them.
 */
#include "engine/relay/p2p_connector.h"

#include <arpa/inet.h>

#include <cstdio>

#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/udt_session.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace engine::relay {

namespace {
// Send and receive buffer size in bytes for the connector's socket.
constexpr int kSocketBuffer = 32'768;
// User and password are kept to 15 characters, the server name to 47.
constexpr std::size_t kTextChars = 15;
constexpr std::size_t kServerChars = 47;
}  // namespace

std::unique_ptr<CP2PConnector> CreateP2PConnector(const RelaySettings& settings) {
  return std::make_unique<CP2PConnector>(settings);
}

CP2PConnector::CP2PConnector(RelaySettings settings) : settings_(std::move(settings)) {}

// The session was given this socket's descriptor in Init, so it is released before the socket
// closes.
CP2PConnector::~CP2PConnector() {
  session_.reset();
  CloseSocket();
}

void CP2PConnector::CloseSocket() { socket_.reset(); }

// The server passed to Connect takes precedence over the settings' server; before Connect only the
// settings apply. A resolve failure gives null without a message.
std::optional<sockaddr_in> CP2PConnector::ServerEndpoint(int port) const {
  const std::string& host = server_.empty() ? settings_.server : server_;
  if (host.empty()) {
    std::printf("relay server not set\n");
    return std::nullopt;
  }
  const auto address = platform::net::Resolve(host);
  if (!address) return std::nullopt;
  return platform::net::MakeAddress(*address, static_cast<std::uint16_t>(port));
}

int CP2PConnector::Connect(const char* server, int server_port, const char* id, int local_port,
                           const char* user, const char* password) {
  if (server == nullptr || id == nullptr) return protocol::kResultBadArgument;
  server_port_ = server_port;
  // The LAN probe runs before the socket exists and before server_ is set; on success the found
  // port is replaced by the device's fixed LAN port.
  sockaddr_in peer{};
  if (ProbeLan(local_port, id, &peer) == protocol::kResultOk) {
    peer.sin_port = htons(settings_.device_lan_port);
  }
  server_ = std::string(server).substr(0, kServerChars);
  id_ = std::string(id).substr(0, kCloudIdChars);
  user_ = std::string(user != nullptr ? user : "").substr(0, kTextChars);
  password_ = std::string(password != nullptr ? password : "").substr(0, kTextChars);
  if (!CreateSocket()) return protocol::kResultNetworkSetupFailed;
  // On the LAN the relay is not used. Otherwise a failed punch falls back to the server query,
  // whose error is returned as it stands, and the session then goes through UDT.
  if (!on_lan_ && !PunchHole(id, &peer)) {
    const int result = QueryServer(id, &peer);
    if (result != protocol::kResultOk) return result;
    via_server_ = true;
  }
  // A cancel during any lookup ends here, before a session is built.
  if (cancelled_) return protocol::kResultConnectFailed;
  peer_ = peer;
  // Both session kinds are held as CUdpSession; the UDT one also takes the command port.
  if (via_server_) {
    session_ = std::make_unique<CUdtSession>(settings_.udt_command_port, settings_.session);
  } else {
    session_ = std::make_unique<CUdpSession>(settings_.session);
  }
  // Init must precede Login, and the session reads the same cancel flag.
  session_->Init(socket_.fd(), peer_, id_);
  session_->SetCancelFlag(&cancelled_);
  return Login();
}

// Group and interface come from the settings as IPv4 text, and an unparsable one fails before any
// send. Each probe carries a fresh 32-bit random tag, and on_lan_ is set only on success, which
// makes Connect skip the relay.
int CP2PConnector::ProbeLan(int local_port, const std::string& id, sockaddr_in* peer) {
  const auto group = platform::net::ParseIPv4(settings_.lan_group);
  if (!group) return protocol::kResultFailed;
  const sockaddr_in to = platform::net::MakeAddress(*group, settings_.lan_port);
  in_addr interface_address{INADDR_ANY};
  if (!settings_.lan_interface.empty()) {
    const auto parsed = platform::net::ParseIPv4(settings_.lan_interface);
    if (!parsed) return protocol::kResultFailed;
    interface_address = *parsed;
  }
  if (!relay::ProbeLan(to, interface_address, static_cast<std::uint16_t>(local_port),
                       random_.Next32(), id, settings_.lan_wait, peer, &cancelled_)) {
    return protocol::kResultFailed;
  }
  on_lan_ = true;
  return protocol::kResultOk;
}

bool CP2PConnector::CreateSocket() {
  socket_ = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  if (!socket_.valid()) return false;
  socket_.SetReceiveBuffer(kSocketBuffer);
  socket_.SetSendBuffer(kSocketBuffer);
  return true;
}

// Punches via the port given to Connect, while QueryServer uses the settings' server_port.
bool CP2PConnector::PunchHole(const std::string& id, sockaddr_in* peer) {
  const auto server = ServerEndpoint(server_port_);
  if (!server) return false;
  return relay::PunchHole(socket_.fd(), *server, id, settings_.punch, peer, &cancelled_);
}

// A server that does not resolve gives kResultHostNotResolved; each query carries a fresh 16-bit
// random tag.
int CP2PConnector::QueryServer(const std::string& id, sockaddr_in* peer) {
  const auto server = ServerEndpoint(settings_.server_port);
  if (!server) return protocol::kResultHostNotResolved;
  return relay::QueryServer(socket_.fd(), *server, random_.Next16(), id, settings_.query, peer,
                            &cancelled_);
}

// Overwrites peer_ with the server's new answer for the stored id.
int CP2PConnector::RequeryServer() { return QueryServer(id_, &peer_); }

int CP2PConnector::Login() {
  // With no session, Login and Notify return kResultRecvFailed, while the other forwarding calls
  // return kResultFailed.
  if (!session_) return protocol::kResultRecvFailed;
  return session_->Login(id_, user_, password_, via_server_, peer_);
}

int CP2PConnector::GetChannelList(protocol::ChannelTable* out) {
  if (!session_) return protocol::kResultFailed;
  return session_->GetChannelList(out);
}

int CP2PConnector::Notify(int a, int b, int c) {
  if (!session_) return protocol::kResultRecvFailed;
  return session_->Notify(a, b, c);
}

int CP2PConnector::SendCommand(std::uint8_t code, std::uint32_t value, std::uint8_t* result,
                               std::uint32_t request_value, const char* text) {
  if (!session_) return protocol::kResultFailed;
  const int first = session_->SendCommand(id_, code, value, result, request_value, text);
  // One retry at most: when the device is unknown on the server path and a fresh query succeeds,
  // the command is sent again and that result returned; otherwise the first result stands.
  if (first == protocol::kResultDeviceUnknown && via_server_ &&
      RequeryServer() == protocol::kResultOk) {
    return session_->SendCommand(id_, code, value, result, request_value, text);
  }
  return first;
}

int CP2PConnector::Query(std::uint8_t code, const char* text, std::uint8_t* buffer,
                         std::size_t size, std::uint8_t** answer, std::size_t* answer_size) {
  if (!session_) return protocol::kResultFailed;
  return session_->Query(code, text, buffer, size, answer, answer_size);
}

}  // namespace engine::relay
