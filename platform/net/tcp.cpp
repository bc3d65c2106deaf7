/*
 * Blocking-style TCP helpers built on non-blocking calls and poll with deadlines. ConnectTcp
 * checks OutboundPolicy, starts a non-blocking connect, polls in 50 ms slices so a cancel request
 * is seen, and hands back a blocking socket. SendAll, RecvAll and RecvSome retry on EINTR, wait
 * through PollUntil until data moves or the deadline passes, and map errno to IoStatus; RecvAll
 * drives RecvSome with the remaining time. ListenTcp binds and listens, optionally reporting the
 * port the kernel picked.
 */
#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because a negative poll timeout would wait forever.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; retries on EINTR.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    // Returns 0 when the deadline passed and -1 on a poll error; otherwise returns the events,
    // which may be POLLERR or POLLHUP alone.
    if (r <= 0) return r;
    return p.revents;
  }
}

}  // namespace

ConnectResult ConnectTcp(const sockaddr_in& to, std::chrono::milliseconds timeout,
                         const std::atomic<bool>* cancel) {
  // A null pointer becomes an empty function, which the main overload treats as never cancelled.
  if (cancel == nullptr) return ConnectTcp(to, timeout, std::function<bool()>());
  return ConnectTcp(to, timeout, [cancel] { return cancel->load(); });
}

ConnectResult ConnectTcp(const sockaddr_in& to, std::chrono::milliseconds timeout,
                         const std::function<bool()>& cancelled) {
  ConnectResult result;
  // Refused destinations never get a socket.
  if (!OutboundPolicy::Permits(to)) {
    result.error = ConnectError::kDenied;
    return result;
  }
  // Cancelled before it began: nothing reaches the peer.
  if (cancelled && cancelled()) {
    // Cancellation is reported as kTimeout, both here and during the wait.
    result.error = ConnectError::kTimeout;
    return result;
  }
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid() || !s.SetNonBlocking(true)) {
    result.system_error = errno;
    return result;
  }
  // EINPROGRESS is the normal result of a non-blocking connect; an immediate refusal is told apart
  // from other setup failures.
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    result.system_error = errno;
    result.error = errno == ECONNREFUSED ? ConnectError::kRefused : ConnectError::kSetup;
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (cancelled && cancelled()) {
      result.error = ConnectError::kTimeout;
      return result;
    }
    // Each poll lasts at most 50 ms, so a cancel request is noticed within about that time; with a
    // 2 s timeout the loop polls up to about 40 times.
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
    const int revents = PollUntil(s.fd(), POLLOUT, slice);
    if (revents < 0) {
      result.system_error = errno;
      return result;
    }
    // Any event ends the wait, errors included; SO_ERROR below tells success from failure.
    if (revents > 0) break;
    if (Clock::now() >= deadline) {
      result.error = ConnectError::kTimeout;
      return result;
    }
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len);
  if (so_error != 0) {
    result.system_error = so_error;
    // ETIMEDOUT maps to kTimeout, and every other pending error maps to kRefused.
    result.error = so_error == ETIMEDOUT ? ConnectError::kTimeout : ConnectError::kRefused;
    return result;
  }
  // Callers get a blocking socket; the helpers below add MSG_DONTWAIT on each call.
  s.SetNonBlocking(false);
  result.socket = std::move(s);
  result.error = ConnectError::kNone;
  return result;
}

ConnectResult ConnectTcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
  auto address = Resolve(host);
  if (!address) {
    ConnectResult result;
    result.error = ConnectError::kResolve;
    return result;
  }
  return ConnectTcp(MakeAddress(*address, port), timeout, cancel);
}

Socket ListenTcp(in_addr address, std::uint16_t port, std::uint16_t* bound_port, int backlog) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  // Lets the port be bound again while old connections on it linger in TIME_WAIT.
  s.SetReuseAddress(true);
  const sockaddr_in a = MakeAddress(address, port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.fd(), backlog) != 0) {
    // The half-set-up socket is closed by s's destructor.
    return Socket();
  }
  // Port 0 lets the kernel choose a port; getsockname reports which one.
  if (bound_port != nullptr) {
    sockaddr_in got{};
    socklen_t len = sizeof got;
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&got), &len);
    *bound_port = ntohs(got.sin_port);
  }
  return s;
}

IoStatus SendAll(int fd, const void* data, std::size_t size, std::chrono::milliseconds timeout) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto deadline = Clock::now() + timeout;
  while (size > 0) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps a blocking
    // socket from waiting past the deadline.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int r = PollUntil(fd, POLLOUT, deadline);
      if (r == 0) return IoStatus::kTimeout;
      if (r < 0) return IoStatus::kError;
      // An error or hang-up without writability means the peer is gone.
      if ((r & (POLLERR | POLLHUP)) != 0 && (r & POLLOUT) == 0) return IoStatus::kClosed;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed : IoStatus::kError;
  }
  return IoStatus::kOk;
}

IoStatus RecvAll(int fd, void* data, std::size_t size, std::chrono::milliseconds timeout) {
  auto* p = static_cast<unsigned char*>(data);
  const auto deadline = Clock::now() + timeout;
  while (size > 0) {
    std::size_t got = 0;
    const IoStatus s =
        RecvSome(fd, p, size, &got,
                 std::chrono::milliseconds(RemainingMs(deadline)));
    if (s != IoStatus::kOk) return s;
    p += got;
    size -= got;
  }
  return IoStatus::kOk;
}

IoStatus RecvSome(int fd, void* data, std::size_t capacity, std::size_t* received,
                  std::chrono::milliseconds timeout) {
  *received = 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ssize_t n = ::recv(fd, data, capacity, MSG_DONTWAIT);
    if (n > 0) {
      *received = static_cast<std::size_t>(n);
      return IoStatus::kOk;
    }
    // recv returns 0 for a zero-byte request too, so that case is not taken as the peer closing.
    if (n == 0) return capacity == 0 ? IoStatus::kOk : IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno == ECONNRESET ? IoStatus::kClosed : IoStatus::kError;
    }
    const int r = PollUntil(fd, POLLIN, deadline);
    if (r == 0) return IoStatus::kTimeout;
    if (r < 0) return IoStatus::kError;
    // POLLHUP alone is not checked here: the loop calls recv again, which returns 0 and yields
    // kClosed.
    if ((r & POLLNVAL) != 0) return IoStatus::kError;
  }
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  // Returns true for any event, including errors or hang-up, not only readable data.
  return PollUntil(fd, POLLIN, Clock::now() + timeout) > 0;
}

}  // namespace platform::net
