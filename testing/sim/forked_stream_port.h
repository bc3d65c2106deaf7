#pragma once
// A simulated stream port in a child process of its own: what it spends sending (and
// allocating) is not the caller's, so benchmarks and steady-state counts see only the client.
// Made before the caller starts threads of its own; the child ends when this object goes.

#include <sys/types.h>

#include <cstdint>

#include "testing/sim/stream_port.h"

namespace sim {

class ForkedStreamPort {
 public:
  explicit ForkedStreamPort(const StreamScript& script);
  ~ForkedStreamPort();
  ForkedStreamPort(const ForkedStreamPort&) = delete;
  ForkedStreamPort& operator=(const ForkedStreamPort&) = delete;

  // 0 when the child could not be started or did not listen.
  std::uint16_t port() const { return port_; }
  std::uint16_t command_port() const { return static_cast<std::uint16_t>(port_ - 1); }

 private:
  pid_t pid_ = -1;
  int keep_alive_ = -1;  // the child runs until this pipe end is closed
  std::uint16_t port_ = 0;
};

}  // namespace sim
