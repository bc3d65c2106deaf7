#include "engine/relay/udt_io.h"

#include <cstdio>

#include "platform/net/outbound_policy.h"

namespace engine::relay {

namespace {

// The library's process-wide state, started on first use. Its end is cleaned up before the
// library's own globals are destroyed (this object is made after they are, so it goes first):
// the library's collector thread otherwise keeps running at exit and walks socket tables that
// the library's destructor has already freed.
class UdtLibrary {
 public:
  UdtLibrary() { UDT::startup(); }
  ~UdtLibrary() { UDT::cleanup(); }
  UdtLibrary(const UdtLibrary&) = delete;
  UdtLibrary& operator=(const UdtLibrary&) = delete;
};

}  // namespace

void EnsureUdtStarted() { static UdtLibrary library; }

UDTSOCKET OpenUdtSocket(int segment_size, int timeout_ms) {
  EnsureUdtStarted();
  const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
  if (s == UDT::INVALID_SOCK) return s;
  UDT::setsockopt(s, 0, UDT_MSS, &segment_size, sizeof segment_size);
  UDT::setsockopt(s, 0, UDT_SNDTIMEO, &timeout_ms, sizeof timeout_ms);
  UDT::setsockopt(s, 0, UDT_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  // A close must never wait for a peer that is gone.
  const linger no_linger{0, 0};
  UDT::setsockopt(s, 0, UDT_LINGER, &no_linger, sizeof no_linger);
  return s;
}

bool ConnectUdt(UDTSOCKET socket, const sockaddr_in& to) {
  if (!platform::net::OutboundPolicy::Permits(to)) return false;
  return UDT::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != UDT::ERROR;
}

void CloseUdt(UDTSOCKET* socket) {
  if (*socket != UDT::INVALID_SOCK) UDT::close(*socket);
  *socket = UDT::INVALID_SOCK;
}

bool UdtSendAll(UDTSOCKET socket, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const int n = UDT::send(socket, p, static_cast<int>(size), 0);
    if (n <= 0) {
      std::printf("%s\n", UDT::getlasterror().getErrorMessage());
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool UdtRecvAll(UDTSOCKET socket, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const int n = UDT::recv(socket, p, static_cast<int>(size), 0);
    if (n <= 0) {
      std::printf("UDT error #### %d--%s\r\n", n, UDT::getlasterror().getErrorMessage());
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool UdtRecvAll(UDTSOCKET socket, void* data, std::size_t size, std::chrono::milliseconds timeout,
                const std::atomic<bool>& cancelled) {
  constexpr int kSliceMs = 50;
  UDT::setsockopt(socket, 0, UDT_RCVTIMEO, &kSliceMs, sizeof kSliceMs);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (cancelled.load()) return false;
    const int n = UDT::recv(socket, p, static_cast<int>(size), 0);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (UDT::getlasterror_code() != CUDTException::ETIMEOUT) {
      std::printf("UDT error #### %d--%s\r\n", n, UDT::getlasterror().getErrorMessage());
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

}  // namespace engine::relay
