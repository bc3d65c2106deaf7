/*
 * Runs a TCP server whose per-connection callback numbers each connection under the lock, starting
 * at 1, then reads framed messages in Serve until one fails. Each message is appended to messages_
 * and waiters on arrived_ are woken. The same condition variable also signals closed connections,
 * so WaitForMessages and WaitForClosed share it with different predicates.
 */
#include "testing/sim/decoder/sim_decoder.h"

#include <sys/socket.h>

#include "platform/net/tcp.h"
#include "testing/sim/device/tcp_server.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kHeader = 6;

}  // namespace

SimDecoder::SimDecoder(Options options) : options_(std::move(options)) {
  server_ = std::make_unique<TcpServer>(options_.address, options_.port, [this](int fd) {
    int connection = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      connection = next_connection_++;
    }
    Serve(fd, connection);
  });
}

SimDecoder::~SimDecoder() { server_->Stop(); }

bool SimDecoder::listening() const { return server_->listening(); }
std::uint16_t SimDecoder::port() const { return server_->port(); }
int SimDecoder::connections() const { return server_->accepted(); }

std::vector<SimDecoderMessage> SimDecoder::messages() const {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_;
}

bool SimDecoder::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  return arrived_.wait_for(hold, timeout, [&] { return messages_.size() >= count; });
}

bool SimDecoder::WaitForClosed(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  return arrived_.wait_for(hold, timeout, [&] { return closed_ >= count; });
}

void SimDecoder::Serve(int fd, int connection) {
  for (;;) {
    SimDecoderMessage m;
    m.connection = connection;
    m.bytes.resize(kHeader);
    // The header wait is an hour, so an idle connection stays open; once a header arrives, the
    // body must follow within 5 s.
    if (platform::net::RecvAll(fd, m.bytes.data(), kHeader, 3600s) !=
        platform::net::IoStatus::kOk) {
      break;
    }
    m.command = m.bytes[0];
    m.sub_code = m.bytes[1];
    // Argument and length are little-endian 16-bit values in bytes 2-3 and 4-5; a 0x20, 0x00
    // length means a 32-byte message with 26 body bytes.
    m.argument = static_cast<std::uint16_t>(m.bytes[2] | (m.bytes[3] << 8));
    const std::size_t length = static_cast<std::size_t>(m.bytes[4] | (m.bytes[5] << 8));
    if (length < kHeader) break;  // the end of such a message cannot be found
    m.bytes.resize(length);
    if (length > kHeader && platform::net::RecvAll(fd, m.bytes.data() + kHeader,
                                                   length - kHeader, 5s) !=
                                platform::net::IoStatus::kOk) {
      break;
    }
    const std::uint8_t command = m.command;
    {
      std::lock_guard<std::mutex> hold(lock_);
      messages_.push_back(std::move(m));
    }
    arrived_.notify_all();
    // The message is recorded before the connection closes, so a test still sees it.
    if (options_.mode == Mode::kCloseAfterFirst) break;
    if (options_.mode == Mode::kAcknowledge) {
      // The acknowledgement echoes the command with a zero argument and length 6, a header with no
      // body.
      const std::uint8_t ack[kHeader] = {command, 0, 0, 0, kHeader, 0};
      platform::net::SendAll(fd, ack, sizeof ack, 1s);
    }
  }
  // The client must see the end of the connection, not a half-open socket.
  ::shutdown(fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counts every connection this end ended, whatever the reason, for WaitForClosed.
    ++closed_;
  }
  arrived_.notify_all();
}

}  // namespace sim
