/*
 * Members of the owning Socket wrapper: replacing and shutting down its descriptor, and setting
 * common options through setsockopt or fcntl. Buffer size requests go through SetBuffer, which
 * reads back what the kernel granted and, in verbose mode, reports a shortfall once per direction
 * per process.
 */
#include "platform/net/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/win/verbose.h"

namespace platform::net {
namespace {

bool SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool SetBuffer(int fd, int name, int bytes, const char* what) {
  if (!SetIntOption(fd, SOL_SOCKET, name, bytes)) return false;
  int granted = 0;
  socklen_t len = sizeof granted;
  // The kernel's limit is the same for every socket: said once per process, not per socket, and
  // only when asked for (a small limit is the usual case and costs little on a LAN).
  static std::atomic<bool> receive_told{false};
  static std::atomic<bool> send_told{false};
  // There is one flag per direction, so the first receive shortfall and the first send shortfall
  // are each reported.
  std::atomic<bool>& told = name == SO_RCVBUF ? receive_told : send_told;
  if (platform::win::Verbose() && getsockopt(fd, SOL_SOCKET, name, &granted, &len) == 0 &&
      granted < bytes && !told.exchange(true)) {
    std::fprintf(stderr,
                 "socket %s buffers: asked %d bytes, the kernel grants %d (net.core.%s); "
                 "every socket gets that\n",
                 what, bytes, granted, name == SO_RCVBUF ? "rmem_max" : "wmem_max");
  }
  // A smaller grant still counts as success; only a failed setsockopt returns false.
  return true;
}

}  // namespace

void Socket::reset(int fd) {
  // Closes the held descriptor before adopting the new one; reset() with no argument leaves the
  // Socket empty.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void Socket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Socket::SetNonBlocking(bool on) const {
  // Reads the current flags first so that only O_NONBLOCK changes.
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool Socket::SetReuseAddress(bool on) const {
  return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

bool Socket::SetNoDelay(bool on) const {
  return SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool Socket::SetReceiveBuffer(int bytes) const { return SetBuffer(fd_, SO_RCVBUF, bytes, "receive"); }

bool Socket::SetSendBuffer(int bytes) const { return SetBuffer(fd_, SO_SNDBUF, bytes, "send"); }

}  // namespace platform::net
