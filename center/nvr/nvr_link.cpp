/*
 * Talks to an NVR's command port over TCP. QueryNvrTable makes one connection for a single query:
 * it sends the query, reads a fixed header, checks the sub-code and length, then reads the body
 * and decodes it. NvrLink keeps a longer-lived socket under a mutex, and its two message builders
 * share one locked Send.
 */
#include "center/nvr/nvr_link.h"

#include <vector>

#include "platform/net/tcp.h"

namespace center::nvr {

namespace proto = engine::protocol;
using platform::net::IoStatus;

NvrQueryResult QueryNvrTable(const std::string& address, std::uint16_t port, const std::atomic<bool>* cancel) {
  NvrQueryResult result;
  // The connection lives only in this function's scope and is closed on every return.
  auto connected = platform::net::ConnectTcp(address, port, kNvrTimeout, cancel);
  if (connected.error != platform::net::ConnectError::kNone) {
    result.error = NvrQueryError::kConnect;
    return result;
  }
  const int fd = connected.socket.fd();
  const auto query = proto::NvrTableQueryMessage();
  if (platform::net::SendAll(fd, query.data(), query.size(), kNvrTimeout) != IoStatus::kOk) {
    result.error = NvrQueryError::kSend;
    return result;
  }
  proto::MessageHeaderBytes head{};
  if (platform::net::RecvAll(fd, head.data(), head.size(), kNvrTimeout) != IoStatus::kOk) {
    result.error = NvrQueryError::kReply;
    return result;
  }
  const auto header = proto::DecodeMessageHeader(head);
  if (!header || header->sub_code != proto::kNvrTableQuery) {
    result.error = NvrQueryError::kSubCode;
    return result;
  }
  // The slot count comes from the header length before any body is read, so a bad length stops
  // here and no buffer is sized from it.
  const auto slot_count = proto::NvrSlotsForReplyLength(header->length);
  if (!slot_count) {
    result.error = NvrQueryError::kLength;
    return result;
  }
  std::vector<std::uint8_t> body(proto::BodyLength(*header));
  if (platform::net::RecvAll(fd, body.data(), body.size(), kNvrTimeout) != IoStatus::kOk) {
    result.error = NvrQueryError::kReply;
    return result;
  }
  // Decoding can still fail on a body that does not fit the slot count, and that is reported as a
  // length error.
  result.table = proto::DecodeNvrChannelTable(body, *slot_count);
  if (!result.table) result.error = NvrQueryError::kLength;
  return result;
}

bool NvrLink::Connect(const std::string& address, std::uint16_t port, const std::atomic<bool>* cancel) {
  // The old socket is closed first, and the connect runs without the lock, so a Close or send on
  // another thread is not held up for the whole timeout.
  Close();
  auto connected = platform::net::ConnectTcp(address, port, kNvrTimeout, cancel);
  if (connected.error != platform::net::ConnectError::kNone) return false;
  std::lock_guard guard(lock_);
  socket_ = std::move(connected.socket);
  return true;
}

void NvrLink::Close() {
  std::lock_guard guard(lock_);
  socket_.reset();
}

bool NvrLink::connected() const {
  std::lock_guard guard(lock_);
  return socket_.valid();
}

bool NvrLink::Send(const std::uint8_t* data, std::size_t size) {
  std::lock_guard guard(lock_);
  if (!socket_.valid()) return false;
  // The lock is held across the whole SendAll, so Close waits until a send in progress has
  // finished.
  return platform::net::SendAll(socket_.fd(), data, size, kNvrTimeout) == IoStatus::kOk;
}

bool NvrLink::SendTable(const proto::NvrChannelTable& table) {
  const std::vector<std::uint8_t> message = proto::NvrTableWriteMessage(table);
  return Send(message.data(), message.size());
}

bool NvrLink::SendOutputCommand(std::uint8_t code) {
  const auto message = proto::NvrOutputMessage(code);
  return Send(message.data(), message.size());
}

}  // namespace center::nvr
