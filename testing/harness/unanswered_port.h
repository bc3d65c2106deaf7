#pragma once

#include <cstdint>

#include "platform/net/socket.h"

namespace testing_support {

// A port on 127.0.0.1 whose accept queue is full: one connection fills the queue of a backlog of
// 0, and every later SYN is dropped, so a connect to it waits for its handshake as to a host
// that does not answer.
class UnansweredTcpPort {
 public:
  UnansweredTcpPort();
  bool valid() const { return listener_.valid() && filler_.valid(); }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  platform::net::Socket listener_;
  platform::net::Socket filler_;
};

// Whether a connect of this machine to 127.0.0.1:`port` waits for its handshake (SYN_SENT).
bool ConnectPendingTo(std::uint16_t port);

}  // namespace testing_support
