/*
 * Connect tries the LAN probe first and otherwise looks the device up at the relay server. It then
 * logs in on a socket bound to the caller's local port and keeps the channel table. Stream
 * requests and queries each open a fresh port-0 socket through RequestSocket, which looks the
 * device up again when it is not on the LAN. Every wait runs through RecvBefore, which polls in
 * short slices so that Cancel() or a caller's flag ends it. ReceiveFrom and LookupRelayPeer drop
 * datagrams from other endpoints, and retries are bounded by kAttempts with a short pause between
 * them.
 */
#include "browsercontrol/relay_connector.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/protocol/result_codes.h"
#include "engine/relay/cloud_messages.h"
#include "engine/relay/rendezvous.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace vantor {
namespace {

using std::chrono::milliseconds;
namespace pr = engine::protocol;
namespace rl = engine::relay;

constexpr int kAttempts = 10;
constexpr milliseconds kPause{2};
constexpr milliseconds kLoginWait{1000};
constexpr milliseconds kRequestWait{500};
constexpr milliseconds kQueryWait{1000};
constexpr int kSocketBuffer = 32768;
constexpr std::size_t kLoginAnswerSize = 1360;
// Connect cuts the ID, server name and user/password to these lengths. Request texts go into the
// parameter block at offset 16 with at most kRequestText characters.
constexpr std::size_t kIdChars = 8;
constexpr std::size_t kServerChars = 47;
constexpr std::size_t kTextChars = 15;
constexpr std::size_t kRequestText = 159;
// How often a wait for a datagram looks whether it was cancelled.
constexpr milliseconds kCancelSlice{50};

// One datagram before the deadline, in slices so that a cancel is seen soon; none when the
// deadline passed, the socket failed or the wait was cancelled.
std::optional<std::size_t> RecvBefore(int fd, std::uint8_t* data, std::size_t capacity, sockaddr_in* source,
                                      std::chrono::steady_clock::time_point deadline, const Cancelled& cancelled) {
  // The cancel is checked before every slice. A slice is the smaller of 50 ms and what is left
  // plus 1 ms. The extra millisecond keeps a slice from being zero when the truncating cast drops
  // a fraction: 0.4 ms left casts to 0 and gives a 1 ms slice.
  for (;;) {
    if (cancelled && cancelled()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    const auto slice =
        std::min(kCancelSlice, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
    if (const auto n = platform::net::RecvFrom(fd, data, capacity, source, slice)) return n;
    // Nothing within the slice is a time-out; an error returns at once and ends the wait.
    if (std::chrono::steady_clock::now() < now + slice / 2) return std::nullopt;
  }
}

// Address and port are both kept in network byte order, so they compare without conversion; the
// address family is not compared.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Waits for one datagram from `from` (others are skipped) until the wait ends or is cancelled.
std::optional<std::size_t> ReceiveFrom(int fd, const sockaddr_in& from, std::uint8_t* data,
                                       std::size_t capacity, milliseconds wait, const Cancelled& cancelled) {
  // The deadline is fixed once, so skipped datagrams from other senders do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    sockaddr_in source{};
    const auto n = RecvBefore(fd, data, capacity, &source, deadline, cancelled);
    if (!n) return std::nullopt;
    if (SameEndpoint(source, from)) return n;
  }
}

}  // namespace

// An ID longer than kLanIdChars is refused before anything is sent. The request is zero-filled,
// with the kind in byte 0 and the ID from byte 4. Each attempt sends again with a fresh deadline,
// so a lookup can last about kAttempts times `wait` plus the pauses.
bool LookupRelayPeer(int fd, const sockaddr_in& server, const std::string& id, sockaddr_in* peer,
                     milliseconds wait, const Cancelled& cancelled) {
  if (id.size() > rl::kLanIdChars) return false;
  std::vector<std::uint8_t> request(kLookupSize, 0);
  request[0] = rl::kRendezvous;
  std::memcpy(request.data() + 4, id.data(), id.size());
  std::uint8_t answer[rl::kRelayReceiveSize];
  for (int attempt = 0; attempt < kAttempts && !(cancelled && cancelled()); ++attempt) {
    if (!platform::net::SendTo(fd, server, request.data(), request.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      sockaddr_in source{};
      const auto n = RecvBefore(fd, answer, sizeof answer, &source, deadline, cancelled);
      if (!n) break;
      // Answers count only from the server asked: anybody else's datagram could name any peer.
      if (!SameEndpoint(source, server)) continue;
      const auto decoded = rl::DecodeRelayAnswer(pr::ByteView(answer, *n));
      if (!decoded) continue;
      // Only datagrams from the server get here, so a punch answer makes the server's own endpoint
      // the peer.
      if (decoded->type == rl::kPunch) {
        *peer = source;
        return true;
      }
      if (decoded->type != rl::kRendezvous) continue;
      // A rendezvous answer with flag 0 ends the whole lookup without further attempts. One
      // without a unicast address is skipped, and the wait goes on.
      if (decoded->flag == 0) return false;
      if (decoded->address && rl::IsUnicastEndpoint(*decoded->address)) {
        *peer = *decoded->address;
        return true;
      }
    }
    std::this_thread::sleep_for(kPause);
  }
  return false;
}

CRelayConnector::CRelayConnector(engine::relay::RelaySettings settings)
    : settings_(std::move(settings)) {}

CRelayConnector::~CRelayConnector() { CloseSocket(); }

void CRelayConnector::CloseSocket() { socket_.reset(); }

// The port is range-checked before it is narrowed to 16 bits. The host is resolved on every call,
// so each request socket resolves it again.
std::optional<sockaddr_in> CRelayConnector::ServerEndpoint() const {
  if (server_.empty() || server_port_ <= 0 || server_port_ > 0xFFFF) return std::nullopt;
  const auto host = platform::net::Resolve(server_);
  if (!host) return std::nullopt;
  return platform::net::MakeAddress(*host, static_cast<std::uint16_t>(server_port_));
}

// The probe runs before server_ and id_ are stored and before the connection socket exists. On a
// LAN answer, the peer's port is replaced by the device's LAN port from the settings. Only
// Cancel() can stop the relay lookup here. peer_ is set only once a peer is known, and Login then
// uses it.
int CRelayConnector::Connect(const char* server, int server_port, const char* id, int local_port,
                             const char* user, const char* password) {
  if (server == nullptr || id == nullptr) return pr::kResultBadArgument;
  server_port_ = server_port;
  sockaddr_in peer{};
  if (ProbeLan(local_port, id, &peer) == pr::kResultOk) {
    peer.sin_port = htons(settings_.device_lan_port);
  }
  server_ = std::string(server).substr(0, kServerChars);
  id_ = std::string(id).substr(0, kIdChars);
  user_ = std::string(user != nullptr ? user : "").substr(0, kTextChars);
  password_ = std::string(password != nullptr ? password : "").substr(0, kTextChars);
  if (!CreateSocket(&socket_, local_port)) return pr::kResultNetworkSetupFailed;
  if (!on_lan_) {
    const auto endpoint = ServerEndpoint();
    if (!endpoint || !LookupRelayPeer(socket_.fd(), *endpoint, id, &peer, kRequestWait, CancelledBy(nullptr))) {
      return pr::kResultConnectFailed;
    }
  }
  peer_ = peer;
  return Login();
}

int CRelayConnector::ProbeLan(int local_port, const std::string& id, sockaddr_in* peer) {
  // on_lan_ is cleared first, so any failed probe leaves the connector using the relay. An
  // interface that does not parse fails the probe instead of falling back to INADDR_ANY. A new
  // random 32-bit value goes with each probe.
  on_lan_ = false;
  if (id.size() > rl::kLanIdChars) return pr::kResultFailed;
  const auto group = platform::net::ParseIPv4(settings_.lan_group);
  if (!group) return pr::kResultFailed;
  in_addr interface_address{INADDR_ANY};
  if (!settings_.lan_interface.empty()) {
    const auto parsed = platform::net::ParseIPv4(settings_.lan_interface);
    if (!parsed) return pr::kResultFailed;
    interface_address = *parsed;
  }
  // The probe's own socket is closed when it returns, before the connection socket is made.
  if (!rl::ProbeLan(platform::net::MakeAddress(*group, settings_.lan_port), interface_address,
                    static_cast<std::uint16_t>(local_port), random_.Next32(), id,
                    settings_.lan_wait, peer)) {
    return pr::kResultFailed;
  }
  on_lan_ = true;
  return pr::kResultOk;
}

bool CRelayConnector::CreateSocket(platform::net::Socket* socket, int local_port) {
  // The old socket is reset before the port is checked, so a failed call leaves no socket open.
  // Both buffers are set to 32 KiB.
  socket->reset();
  if (local_port < 0 || local_port > 0xFFFF) return false;
  *socket = platform::net::OpenUdpPreferring(static_cast<std::uint16_t>(local_port));
  if (!socket->valid()) return false;
  socket->SetReceiveBuffer(kSocketBuffer);
  socket->SetSendBuffer(kSocketBuffer);
  return true;
}

// The login message is built once and resent on each attempt, each waiting up to 1 s for a
// datagram from peer_. Answers shorter than 9 bytes, or with another command byte, cost an
// attempt. A zero in byte 8 means refused, and a failed send ends with failure.
int CRelayConnector::Login() {
  const auto login = rl::BuildShortLogin(user_, password_);
  std::vector<std::uint8_t> answer(kLoginAnswerSize);
  const Cancelled cancelled = CancelledBy(nullptr);
  for (int attempt = 0; attempt < kAttempts && !cancelled(); ++attempt) {
    if (!platform::net::SendTo(socket_.fd(), peer_, login.data(), login.size())) break;
    const auto n = ReceiveFrom(socket_.fd(), peer_, answer.data(), answer.size(), kLoginWait, cancelled);
    if (!n || *n < 9 || answer[0] != rl::kLoginCommand) continue;
    if (answer[8] == 0) return pr::kResultLoginRejected;
    // The row count is the product of bytes 6 and 7 read as signed: 4 and 9 give 36, while 0x80
    // reads as -128. The names start at byte 9.
    const int count = static_cast<std::int8_t>(answer[6]) * static_cast<std::int8_t>(answer[7]);
    SetChannelList(pr::ByteView(answer.data() + 9, *n - 9), count);
    return pr::kResultOk;
  }
  return pr::kResultFailed;
}

void CRelayConnector::SetChannelList(engine::protocol::ByteView names, int count) {
  // The engine's table reads the names and the online mask only as far as the bytes hold them;
  // the control keeps 36 rows.
  channels_ = pr::MakeChannelTable(names, count);
  // A larger count is clamped to 36 rows and the rows after them are reset: 4 × 16 = 64 keeps rows
  // 0–35 and clears the rest.
  if (channels_.count > kRelayChannelRows) {
    channels_.count = kRelayChannelRows;
    for (std::size_t i = kRelayChannelRows; i < channels_.rows.size(); ++i) channels_.rows[i] = {};
  }
}

Cancelled CRelayConnector::CancelledBy(const std::atomic<bool>* cancel) const {
  // The function captures `this` and the flag pointer, so it must not outlive the connector or the
  // caller's flag.
  return [this, cancel] { return cancelled_.load() || (cancel != nullptr && cancel->load()); };
}

// The peer starts as peer_, which is returned as it is on the LAN. Otherwise a fresh relay lookup
// from the new socket replaces it, under the same cancel.
bool CRelayConnector::RequestSocket(platform::net::Socket* socket, sockaddr_in* peer, const Cancelled& cancelled) {
  if (!CreateSocket(socket, 0)) return false;
  *peer = peer_;
  if (on_lan_) return true;
  const auto endpoint = ServerEndpoint();
  return endpoint && LookupRelayPeer(socket->fd(), *endpoint, id_, peer, kRequestWait, cancelled);
}

bool CRelayConnector::RequestStream(int camera, int stream_index, std::uint8_t* answer,
                                    std::uint32_t kind, const char* text,
                                    const std::atomic<bool>* cancel) {
  const Cancelled cancelled = CancelledBy(cancel);
  platform::net::Socket socket;
  sockaddr_in peer{};
  if (!RequestSocket(&socket, &peer, cancelled)) return false;
  rl::ParameterBlock block;
  // The block holds the kind at offset 0, the camera at 4 (cut to one byte) and the stream index
  // at 8. The text goes at 16.
  block.U32(0, kind).U8(4, static_cast<std::uint8_t>(camera));
  block.U32(8, static_cast<std::uint32_t>(stream_index));
  if (text != nullptr) block.Text(16, text, kRequestText);
  const auto request = rl::BuildBlockMessage(rl::kSessionCommand, 0, 0, block);
  std::uint8_t reply[rl::kRelayReceiveSize];
  for (int attempt = 0; attempt < kAttempts && !cancelled(); ++attempt) {
    if (!platform::net::SendTo(socket.fd(), peer, request.data(), request.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + kRequestWait;
    for (;;) {
      // The time left is recomputed after each skipped datagram. Once it reaches zero,
      // ReceiveFrom's deadline has already passed, and the inner loop ends.
      const auto left = std::chrono::duration_cast<milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const auto n = ReceiveFrom(socket.fd(), peer, reply, sizeof reply, left, cancelled);
      if (!n) break;
      // Datagrams from the peer of any other size are skipped without resending. Exactly 14 bytes
      // are copied, so `answer` must hold at least that.
      if (*n == kStreamAnswerSize) {
        std::memcpy(answer, reply, kStreamAnswerSize);
        return true;
      }
    }
    std::this_thread::sleep_for(kPause);
  }
  return false;
}

// Only one datagram is awaited per attempt, so a reply from the peer that is not a query answer
// uses up that attempt. On success, *answer points into the caller's own buffer.
bool CRelayConnector::Query(std::uint8_t code, const char* text, std::uint8_t* buffer,
                            std::size_t size, std::uint8_t** answer, std::size_t* answer_size) {
  if (text == nullptr || size == 0) return false;
  const Cancelled cancelled = CancelledBy(nullptr);
  platform::net::Socket socket;
  sockaddr_in peer{};
  if (!RequestSocket(&socket, &peer, cancelled)) return false;
  rl::ParameterBlock block;
  block.U32(0, 104).U8(4, code).Text(16, text, kRequestText);
  const auto request = rl::BuildBlockMessage(rl::kSessionQuery, 0, code, block);
  for (int attempt = 0; attempt < kAttempts && !cancelled(); ++attempt) {
    if (!platform::net::SendTo(socket.fd(), peer, request.data(), request.size())) return false;
    const auto n = ReceiveFrom(socket.fd(), peer, buffer, size, kQueryWait, cancelled);
    if (n && *n > 0 && buffer[0] == rl::kSessionQuery) {
      *answer = buffer;
      *answer_size = *n;
      return true;
    }
    std::this_thread::sleep_for(kPause);
  }
  return false;
}

}  // namespace vantor
