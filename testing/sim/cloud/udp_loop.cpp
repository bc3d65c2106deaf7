/*
 * Wraps one UDP socket with a receive thread. The constructor only binds, and it may also join a
 * multicast group on the loopback interface. Start launches Run, which polls, drains every waiting
 * datagram without blocking and passes each one to the handler on that thread.
 */
#include "testing/sim/cloud/udp_loop.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace sim::cloud {

UdpLoop::UdpLoop(const std::string& address, std::uint16_t port, Handler handler,
                 const std::string& group)
    : handler_(std::move(handler)) {
  const auto ip = platform::net::ParseIPv4(address);
  // On a bad address or a failed open the loop stays unbound: ok() is false, Start does nothing,
  // and endpoint_ stays zeroed.
  if (!ip) return;
  socket_ = platform::net::OpenUdp(*ip, port, true);
  if (!socket_.valid()) return;
  if (!group.empty()) {
    platform::net::JoinMulticast(socket_.fd(), *platform::net::ParseIPv4(group),
                                 *platform::net::ParseIPv4("127.0.0.1"));
  }
  // The port is read back from the socket, so a request for port 0 reports the one the system
  // chose.
  endpoint_ = platform::net::MakeAddress(*ip, platform::net::LocalPort(socket_.fd()));
}

void UdpLoop::Start() {
  if (socket_.valid() && !thread_.joinable()) thread_ = std::thread(&UdpLoop::Run, this);
}

UdpLoop::~UdpLoop() { Stop(); }

void UdpLoop::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool UdpLoop::Send(const sockaddr_in& to, const Bytes& datagram) const {
  return platform::net::SendTo(socket_.fd(), to, datagram.data(), datagram.size());
}

void UdpLoop::Run() {
  Bytes buffer(65'536);
  while (!stop_) {
    pollfd p{socket_.fd(), POLLIN, 0};
    // The 20 ms poll bounds how long Stop waits for the join.
    if (::poll(&p, 1, 20) <= 0) continue;
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      // Ends the drain once no datagram is left or on any other receive error.
      if (n < 0) break;
      handler_(Bytes(buffer.begin(), buffer.begin() + n), from);
    }
  }
}

}  // namespace sim::cloud
