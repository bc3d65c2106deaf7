#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/net/socket.h"
#include "testing/sim/cloud/sim_bytes.h"

namespace sim::cloud {

// A UDP socket on a loopback address with a thread that hands every datagram to a handler.
// The thread starts with Start, not in the constructor, so an owner whose handler reaches the
// loop through its own pointer to it has stored that pointer before any datagram is handled.
class UdpLoop {
 public:
  using Handler = std::function<void(const Bytes& datagram, const sockaddr_in& from)>;
  UdpLoop(const std::string& address, std::uint16_t port, Handler handler,
          const std::string& group = {});
  ~UdpLoop();
  // Datagrams that arrived before are handled then.
  void Start();
  void Stop();

  bool Send(const sockaddr_in& to, const Bytes& datagram) const;
  sockaddr_in endpoint() const { return endpoint_; }
  std::uint16_t port() const { return ntohs(endpoint_.sin_port); }
  bool ok() const { return socket_.valid(); }

 private:
  void Run();
  Handler handler_;
  platform::net::Socket socket_;
  sockaddr_in endpoint_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim::cloud
