/*
 * Carries RTP and RTCP in a private framing: each datagram is a kHeadSize head, whose byte 0 is
 * the kind (1 RTP, 0 RTCP) and whose bytes 4 and 5 hold the whole datagram length, followed by the
 * packet. Poll drains the sockets into queue_, keeping only media from a known destination address
 * and answering relay forward and punch datagrams; NextPacket hands the packets out in arrival
 * order. Send wraps a packet and sends it to every destination. WaitForIncomingData sleeps on the
 * sockets and an eventfd that AbortWait writes to, so another thread can wake it.
 */
#include "engine/relay/private_rtp_transmitter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "engine/protocol/byte_order.h"
#include "engine/relay/cloud_messages.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"
#include "platform/win/verbose.h"

namespace engine::relay {

namespace {

// A control datagram needs its six-byte head plus a 16-byte wire address.
constexpr std::size_t kControlSize = 6 + kWireAddressSize;
// Room for the largest datagram a 16-bit length can describe, so no receive is cut short.
constexpr std::size_t kReceiveSize = 65'535;

// The RTCP trace line, with the local time in front: a note kept back unless the notes are asked
// for (one line every report, about every 5 s per stream).
void TraceRtcpSend(const sockaddr_in& to, std::uint16_t port_base) {
  if (!platform::win::Verbose()) return;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::fprintf(stderr,
               "[%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d] RTCP :send to ip is:%s:%d --local port--%d\n",
               t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
               platform::net::ToString(to.sin_addr).c_str(), ntohs(to.sin_port), port_base);
}

}  // namespace

std::unique_ptr<CPrivateRtpTransmitter> CPrivateRtpTransmitter::Create(
    std::size_t max_packet_size, const PrivateRtpParams& params) {
  // Null for an oversized packet limit, a negative socket or an eventfd that cannot be made.
  if (max_packet_size > kMaxPacketSize || params.rtp_socket < 0 || params.rtcp_socket < 0) {
    return nullptr;
  }
  // Non-blocking, so a read or write on it never waits.
  platform::net::Socket wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return nullptr;
  return std::unique_ptr<CPrivateRtpTransmitter>(
      new CPrivateRtpTransmitter(max_packet_size, params, std::move(wake)));
}

CPrivateRtpTransmitter::CPrivateRtpTransmitter(std::size_t max_packet_size,
                                               const PrivateRtpParams& params,
                                               platform::net::Socket wake)
    : max_packet_size_(max_packet_size), params_(params), wake_(std::move(wake)) {
  // A socket that refuses the TTL only cannot send to groups; unicast media is unaffected.
  platform::net::SetMulticastTtl(params_.rtp_socket, params_.multicast_ttl);
  platform::net::SetMulticastTtl(params_.rtcp_socket, params_.multicast_ttl);
}

bool CPrivateRtpTransmitter::Poll(std::uint32_t now_tick) {
  if (!PollSocket(params_.rtp_socket, now_tick)) return false;
  // A shared RTP/RTCP socket is drained once. False means a receive error other than an empty
  // socket.
  if (params_.rtcp_socket == params_.rtp_socket) return true;
  return PollSocket(params_.rtcp_socket, now_tick);
}

// Drained with non-blocking receives until the socket is empty: an empty datagram is one
// datagram like any other, never a reason to stop or to spin.
bool CPrivateRtpTransmitter::PollSocket(int fd, std::uint32_t now_tick) {
  std::vector<std::uint8_t> buffer(kReceiveSize);
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An empty socket ends the drain with success; any other error ends it with failure, leaving
      // the datagrams already queued.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    const std::size_t size = static_cast<std::size_t>(n);
    if (size == 0) continue;
    const std::uint8_t kind = buffer[0];
    // Forward, punch and rendezvous datagrams are recognised by byte 0 before the media checks,
    // and HandleControl does its own source check.
    if (kind == kForward || kind == kPunch || kind == kRendezvous) {
      HandleControl(buffer.data(), size, from);
      continue;
    }
    // Media must hold the head, have kind 0 or 1, carry its own size in bytes 4 and 5 (a 100-byte
    // packet arrives as kHeadSize + 100) and come from a destination's address; the port is not
    // compared.
    if (size < kHeadSize || kind > 1) continue;
    if (protocol::LoadU16(buffer.data() + 4) != size) continue;
    if (!IsDestinationAddress(from.sin_addr)) continue;
    platform::rtp::RawPacket raw;
    // The head is stripped; only the packet is queued.
    raw.data.assign(buffer.begin() + kHeadSize, buffer.begin() + n);
    raw.source = from;
    raw.is_rtp = kind == 1;
    raw.received_tick = now_tick;
    queue_.push_back(std::move(raw));
  }
}

void CPrivateRtpTransmitter::HandleControl(const std::uint8_t* data, std::size_t size,
                                           const sockaddr_in& from) {
  // Rendezvous answers and anything under 22 bytes are dropped. The sender must be the relay
  // server (address only) or a destination, and the target at offset 6 must be a unicast endpoint.
  if (data[0] == kRendezvous || size < kControlSize) return;
  const bool from_relay = params_.relay_server.has_value() &&
                          params_.relay_server->s_addr == from.sin_addr.s_addr;
  if (!from_relay && !IsDestinationAddress(from.sin_addr)) return;
  const sockaddr_in target = DecodeWireAddress(data + 6);
  if (!IsUnicastEndpoint(target)) return;
  // Replies leave on the RTCP socket.
  const int fd = params_.rtcp_socket;
  // A forward makes two sends: a punch 'g' to the target, and back to the sender 12 bytes with 105
  // in byte 0, bytes 1 to 3 zero, then bytes 6 to 13 of the request (the target's family, port and
  // address).
  if (data[0] == kForward) {
    const Message punch = BuildPunch(kPunch);
    platform::net::SendTo(fd, target, punch.data(), punch.size());
    std::uint8_t answer[12] = {static_cast<std::uint8_t>(kLanAnswerType), 0, 0, 0};
    std::copy(data + 6, data + 14, answer + 4);
    platform::net::SendTo(fd, from, answer, sizeof answer);
  } else {
    // A punch is acknowledged with 'l' to the target it names.
    const Message ack = BuildPunch(kPunchAck);
    platform::net::SendTo(fd, target, ack.data(), ack.size());
  }
}

// Compares only the IPv4 address against each destination's RTP address.
bool CPrivateRtpTransmitter::IsDestinationAddress(in_addr address) const {
  for (const Destination& d : destinations_) {
    if (d.rtp.sin_addr.s_addr == address.s_addr) return true;
  }
  return false;
}

bool CPrivateRtpTransmitter::WaitForIncomingData(std::chrono::milliseconds timeout,
                                                 bool* available) {
  pollfd fds[3] = {{wake_.fd(), POLLIN, 0},
                   {params_.rtp_socket, POLLIN, 0},
                   {params_.rtcp_socket, POLLIN, 0}};
  // The wake eventfd is always first; the RTCP socket is left out when it is the RTP socket.
  const nfds_t count = params_.rtcp_socket == params_.rtp_socket ? 2 : 3;
  const int r = ::poll(fds, count, static_cast<int>(timeout.count()));
  // An interrupted poll counts as success with nothing available; only other poll errors return
  // false.
  if (r < 0 && errno != EINTR) return false;
  // Reports the media sockets only, so a wake by AbortWait alone gives false.
  if (available != nullptr) {
    *available = r > 0 && ((fds[1].revents & POLLIN) != 0 ||
                           (count == 3 && (fds[2].revents & POLLIN) != 0));
  }
  // Reading the eventfd resets its counter, so the next wait blocks again instead of returning at
  // once.
  if (r > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wake_.fd(), &drained, sizeof drained);
  }
  return true;
}

// Adds 1 to the eventfd counter, which makes a pending or the next WaitForIncomingData return.
void CPrivateRtpTransmitter::AbortWait() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_.fd(), &one, sizeof one);
}

std::optional<platform::rtp::RawPacket> CPrivateRtpTransmitter::NextPacket() {
  if (queue_.empty()) return std::nullopt;
  platform::rtp::RawPacket p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

bool CPrivateRtpTransmitter::Send(int fd, std::uint8_t kind, std::span<const std::uint8_t> packet,
                                  bool rtcp) {
  // Oversized packets are refused before anything is sent. Per-destination send errors are not
  // reported, and with no destinations nothing is sent but true is returned.
  if (packet.size() > max_packet_size_) return false;
  std::vector<std::uint8_t> datagram(kHeadSize + packet.size(), 0);
  datagram[0] = kind;
  // Bytes 1 to 3 stay zero; the length is head plus packet, matching the check in PollSocket.
  protocol::StoreU16(datagram.data() + 4, static_cast<std::uint16_t>(datagram.size()));
  std::copy(packet.begin(), packet.end(), datagram.begin() + kHeadSize);
  for (const Destination& d : destinations_) {
    const sockaddr_in& to = rtcp ? d.rtcp : d.rtp;
    platform::net::SendTo(fd, to, datagram.data(), datagram.size());
    if (rtcp) TraceRtcpSend(to, params_.port_base);
  }
  return true;
}

bool CPrivateRtpTransmitter::SendRtp(std::span<const std::uint8_t> packet) {
  return Send(params_.rtp_socket, 1, packet, false);
}

bool CPrivateRtpTransmitter::SendRtcp(std::span<const std::uint8_t> packet) {
  return Send(params_.rtcp_socket, 0, packet, true);
}

// Refuses non-IPv4 and a second destination with the same RTP endpoint. The RTCP destination keeps
// the RTP address and takes only the port from `rtcp`, or the RTP port + 1 when that is zero: RTP
// port 5000 with RTCP port 0 gives 5001.
bool CPrivateRtpTransmitter::AddDestination(const sockaddr_in& rtp, const sockaddr_in& rtcp) {
  if (rtp.sin_family != AF_INET) return false;
  for (const Destination& d : destinations_) {
    if (platform::net::SameEndpoint(d.rtp, rtp)) return false;
  }
  Destination d{rtp, rtp};
  d.rtcp.sin_port = rtcp.sin_port != 0 ? rtcp.sin_port : htons(ntohs(rtp.sin_port) + 1);
  destinations_.push_back(d);
  return true;
}

std::string CPrivateRtpTransmitter::LocalHostName() const {
  char name[256] = {};
  // The buffer is zeroed and one byte less is passed, so the name always ends in a zero; a failure
  // or an empty name gives localhost.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace engine::relay
