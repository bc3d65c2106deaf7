// The login link's byte stream from a recorder, of any content: messages are cut by their
// announced lengths, a 201 or 206 takes the raw block its size text announces, and a short or
// lying length ends the link without a read past what arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/protocol/message_header.h"
#include "platform/net/tcp.h"
#include "platform/streamsdk/dvr_server.h"

using platform::streamsdk::CDVRServer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is written before it is read: it has to fit the socket's buffer.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const bool sent = platform::net::SendAll(fds[0], data, size) == platform::net::IoStatus::kOk;
  ::shutdown(fds[0], SHUT_WR);
  std::atomic<bool> stopping{false};
  std::size_t taken = 0;
  CDVRServer::Unit message, block;
  while (sent && CDVRServer::ReadUnit(fds[1], stopping, &message, &block)) {
    if (message.bytes.size() < engine::protocol::kMessageHeaderSize) __builtin_trap();
    taken += message.bytes.size() + block.bytes.size();
    if (taken > size) __builtin_trap();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
