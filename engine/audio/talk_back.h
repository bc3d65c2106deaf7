#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/net/socket.h"

namespace engine::audio {

// What the capture sender needs of the channel whose device hears the microphone.
class TalkBackSink {
 public:
  virtual ~TalkBackSink() = default;
  // Sends one whole message in one write under the connection's send lock. False when the
  // connection of that generation is gone (closed, or replaced by a reconnection).
  virtual bool SendTalkBack(std::uint64_t generation, std::span<const std::uint8_t> message) = 0;
};

// The talk-back target: a channel and the generation of its stream connection, never a bare
// socket number that a reconnection could hand to someone else.
struct TalkBackTarget {
  std::weak_ptr<TalkBackSink> channel;
  std::uint64_t generation = 0;
  std::uint16_t camera_number = 1;
};

// A stream connection's socket with the one send lock that every writer of it takes, and a
// generation that changes whenever the socket is replaced.
class LockedStreamSocket final : public TalkBackSink {
 public:
  // Takes the socket; returns its generation.
  std::uint64_t Attach(platform::net::Socket socket);
  // Shuts the socket down (waking a reader) and closes it; the generation is over.
  void Close();
  std::uint64_t generation() const;
  int fd() const;

  bool Send(std::span<const std::uint8_t> message);
  bool SendTalkBack(std::uint64_t generation, std::span<const std::uint8_t> message) override;

 private:
  mutable std::mutex mutex_;  // the send lock: guards socket_, generation_ and every write
  platform::net::Socket socket_;
  std::uint64_t generation_ = 0;
};

}  // namespace engine::audio
