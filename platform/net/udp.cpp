/*
 * Wraps IPv4 UDP sockets: opening and binding them, reading the bound port, sending through
 * OutboundPolicy, receiving with one bounded wait, and setting multicast and broadcast options.
 * Every send goes through SendTo, so the policy check sits in one place.
 * SendOnEveryMulticastInterface reuses SendTo for each interface after pointing the socket at that
 * interface's address.
 */
#include "platform/net/udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"

namespace platform::net {

Socket OpenUdp(in_addr address, std::uint16_t port, bool reuse) {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  // SO_REUSEADDR is set only for a named port; with port 0 the kernel picks a port that no other
  // socket holds.
  if (reuse && port != 0) s.SetReuseAddress(true);
  const sockaddr_in a = MakeAddress(address, port);
  // A failed bind yields an invalid Socket, so callers need only test valid().
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Socket();
  return s;
}

Socket OpenUdpPreferring(std::uint16_t port) {
  Socket s = OpenUdp(in_addr{INADDR_ANY}, port);
  // Only a named port gets a second try; when port 0 itself fails, there is nothing left to fall
  // back to.
  if (!s.valid() && port != 0) s = OpenUdp(in_addr{INADDR_ANY}, 0);
  return s;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in got{};
  socklen_t len = sizeof got;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) != 0) return 0;
  return ntohs(got.sin_port);
}

bool SendTo(int fd, const sockaddr_in& to, const void* data, std::size_t size) {
  // A refused address fails before sendto runs. EINTR is retried, and a short send counts as a
  // failure.
  if (!OutboundPolicy::Permits(to)) return false;
  for (;;) {
    const ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(size);
  }
}

bool SendOnEveryMulticastInterface(int fd, const sockaddr_in& to, const void* data,
                                   std::size_t size) {
  bool sent = false;
  bool any_interface = false;
  for (const LocalAddress& local : LocalIPv4Addresses()) {
    if (!local.multicast) continue;
    any_interface = true;
    if (!SetMulticastInterface(fd, local.address)) continue;
    // SendTo comes first so that it runs for every interface even once sent is true; the socket
    // keeps the last interface that was set.
    sent = SendTo(fd, to, data, size) || sent;
  }
  if (!any_interface) sent = SendTo(fd, to, data, size);
  return sent;
}

std::optional<std::size_t> RecvFrom(int fd, void* data, std::size_t capacity, sockaddr_in* from,
                                    std::chrono::milliseconds timeout) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = ::recvfrom(fd, data, capacity, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&peer), &len);
    if (n >= 0) {
      if (from != nullptr) *from = peer;
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    // Reached only when nothing is queued: a zero time-out means a single non-blocking try.
    if (timeout.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A poll error and a time-out both end in nullopt; a readable socket loops back for one more
    // non-blocking read.
    if (r <= 0) return std::nullopt;
    timeout = std::chrono::milliseconds(0);  // one wait only; then drain what arrived
  }
}

bool JoinMulticast(int fd, in_addr group, in_addr interface_address) {
  ip_mreq m{};
  m.imr_multiaddr = group;
  m.imr_interface = interface_address;
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool SetMulticastInterface(int fd, in_addr interface_address) {
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address,
                    sizeof interface_address) == 0;
}

bool SetMulticastTtl(int fd, int ttl) {
  const unsigned char v = static_cast<unsigned char>(ttl);
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) == 0;
}

bool SetMulticastLoop(int fd, bool on) {
  const unsigned char v = on ? 1 : 0;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0;
}

bool SetBroadcast(int fd, bool on) {
  const int v = on ? 1 : 0;
  return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0;
}

}  // namespace platform::net
