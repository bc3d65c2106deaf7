/*
 * Runs a StreamPortSim in a forked child: the child writes its port into the `up` pipe, then
 * blocks reading `down` until the parent closes its end, which ends the child and destroys the
 * simulator; the destructor closes that end and reaps the child. Port 0 is reported when the child
 * did not listen.
 */
#include "testing/sim/forked_stream_port.h"

#include <sys/wait.h>
#include <unistd.h>

namespace sim {

ForkedStreamPort::ForkedStreamPort(const StreamScript& script) {
  int up[2];
  int down[2];
  if (::pipe(up) != 0) return;
  if (::pipe(down) != 0) {
    ::close(up[0]);
    ::close(up[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(up[0]);
    ::close(down[1]);
    {
      StreamPortSim camera(script);
      const std::uint16_t port = camera.listening() ? camera.port() : 0;
      if (::write(up[1], &port, sizeof port) != sizeof port) ::_exit(2);
      char c;
      while (::read(down[0], &c, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  keep_alive_ = down[1];
  if (pid_ < 0 || ::read(up[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
  ::close(up[0]);
}

ForkedStreamPort::~ForkedStreamPort() {
  if (keep_alive_ >= 0) ::close(keep_alive_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace sim
