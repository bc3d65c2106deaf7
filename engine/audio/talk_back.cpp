#include "engine/audio/talk_back.h"

#include <chrono>

#include "platform/net/tcp.h"

namespace engine::audio {
namespace {
// A device that stops reading must not hold the sender (or a stop) for long.
constexpr std::chrono::milliseconds kSendTimeout(1000);
}  // namespace

std::uint64_t LockedStreamSocket::Attach(platform::net::Socket socket) {
  std::lock_guard lock(mutex_);
  socket_ = std::move(socket);
  return ++generation_;
}

void LockedStreamSocket::Close() {
  // Outside the lock, so a sender blocked on a full socket wakes up and lets go of it. Only the
  // owner of the connection attaches and closes, so socket_ does not change under this read.
  socket_.Shutdown();
  std::lock_guard lock(mutex_);
  socket_.reset();
  ++generation_;
}

std::uint64_t LockedStreamSocket::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

int LockedStreamSocket::fd() const {
  std::lock_guard lock(mutex_);
  return socket_.fd();
}

bool LockedStreamSocket::Send(std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  return socket_.valid() && platform::net::SendAll(socket_.fd(), message.data(), message.size(),
                                                   kSendTimeout) == platform::net::IoStatus::kOk;
}

bool LockedStreamSocket::SendTalkBack(std::uint64_t generation,
                                      std::span<const std::uint8_t> message) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || !socket_.valid()) return false;
  return platform::net::SendAll(socket_.fd(), message.data(), message.size(), kSendTimeout) ==
         platform::net::IoStatus::kOk;
}

}  // namespace engine::audio
