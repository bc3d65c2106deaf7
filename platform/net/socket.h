#pragma once

#include <utility>

namespace platform::net {

// Owns one socket descriptor; closes it when destroyed. Shutdown() wakes a thread blocked in
// recv/accept on it (a close alone does not on Linux).
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  void Shutdown() const;

  bool SetNonBlocking(bool on) const;
  bool SetReuseAddress(bool on) const;
  bool SetNoDelay(bool on) const;
  // Ask for a buffer size; the size the kernel granted is logged to stderr when it differs.
  bool SetReceiveBuffer(int bytes) const;
  bool SetSendBuffer(int bytes) const;

 private:
  int fd_ = -1;
};

}  // namespace platform::net
