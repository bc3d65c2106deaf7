#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net/socket.h"

namespace sim {

// One UDP socket with a thread that hands every datagram to a handler; stopped and joined when
// destroyed.
class UdpEndpoint {
 public:
  using Handler = std::function<void(const sockaddr_in& from, std::string_view data)>;
  UdpEndpoint(in_addr address, std::uint16_t port, Handler handler);
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool valid() const { return socket_.valid(); }
  std::uint16_t port() const { return port_; }
  sockaddr_in endpoint() const;
  void Send(const sockaddr_in& to, std::string_view data) const;

 private:
  platform::net::Socket socket_;
  in_addr address_;
  std::uint16_t port_ = 0;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Text helpers of the simulators: their own reading of the messages, not the library's.
std::string Tag(std::string_view text, std::string_view name);
std::string Attribute(std::string_view text, std::string_view name);
in_addr Loopback(int last_byte);

}  // namespace sim
