#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/net/socket.h"

namespace platform::net {

enum class ConnectError {
  kNone,
  kResolve,   // the host name was not found
  kDenied,    // the outbound policy refused the address
  kRefused,   // the peer answered with a reset (SO_ERROR after the non-blocking connect)
  kTimeout,   // no answer within the time-out, or cancelled
  kSetup,     // no socket could be made
};

struct ConnectResult {
  Socket socket;  // connected and back in blocking mode when error is kNone
  ConnectError error = ConnectError::kSetup;
  int system_error = 0;
};

// Non-blocking connect, polled until the time-out; `cancel`, when given, is checked before the
// connect starts and every 50 ms while it waits.
ConnectResult ConnectTcp(const sockaddr_in& to, std::chrono::milliseconds timeout,
                         const std::atomic<bool>* cancel = nullptr);
// As above, cancelled when `cancelled` returns true (checked as often as the flag).
ConnectResult ConnectTcp(const sockaddr_in& to, std::chrono::milliseconds timeout,
                         const std::function<bool()>& cancelled);
ConnectResult ConnectTcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout,
                         const std::atomic<bool>* cancel = nullptr);

// A listening socket on 127.0.0.1 (or `address`), port 0 meaning any; the chosen port is returned.
Socket ListenTcp(in_addr address, std::uint16_t port, std::uint16_t* bound_port, int backlog = 16);

enum class IoStatus { kOk, kClosed, kTimeout, kError };

// Sends every byte (MSG_NOSIGNAL: a closed peer is an error, never a signal).
IoStatus SendAll(int fd, const void* data, std::size_t size,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads exactly `size` bytes, looping over short reads, within the time-out for the whole read.
IoStatus RecvAll(int fd, void* data, std::size_t size, std::chrono::milliseconds timeout);
// Reads what is there (at least one byte) within the time-out; the count goes to *received.
IoStatus RecvSome(int fd, void* data, std::size_t capacity, std::size_t* received,
                  std::chrono::milliseconds timeout);
// Waits until the descriptor is readable; false on time-out.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

}  // namespace platform::net
