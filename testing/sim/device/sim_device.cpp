/*
 * Simulates a device's command port: a TcpServer runs ServeCommands on one thread per connection,
 * which reads each request (a 6-byte header whose bytes 4–5 give the whole message length,
 * little-endian), records it in received_ and hands it to Answer. Answer builds a body for the few
 * commands it knows, waits while HoldReplies holds that command, then applies any fault set by
 * SetFault before sending. Test threads and handler threads share received_, faults_ and held_
 * under lock_; arrived_ wakes WaitForMessages and released_ wakes held replies. When the options
 * ask for a stream, a StreamPortSim listens on the command port plus one.
 */
#include "testing/sim/device/sim_device.h"

#include <sys/socket.h>

#include <cstdio>

#include "platform/net/tcp.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The simulator's own wire writing, kept apart from the client's codec on purpose.
void AppendLe(Bytes& out, std::uint32_t value, int width) {
  // Writes the low `width` bytes, least significant first: 0x1234 with width 2 gives 0x34, 0x12;
  // higher bytes are dropped.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Header layout: command, sub-code, 2-byte argument, then a 2-byte length that counts these 6
// header bytes as well as the body.
Bytes Head(std::uint8_t command, std::uint8_t sub, std::uint16_t argument, std::size_t length) {
  Bytes out{command, sub};
  AppendLe(out, argument, 2);
  AppendLe(out, static_cast<std::uint32_t>(length), 2);
  return out;
}

// Stops at the first NUL or after `width` bytes, so a field filled to its width yields all of
// them.
std::string FieldText(const std::uint8_t* p, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width && p[i] != 0; ++i) text.push_back(static_cast<char>(p[i]));
  return text;
}

constexpr std::size_t kHead = 6;
constexpr std::size_t kTooLongLength = 12'350;
constexpr auto kIdle = std::chrono::hours(1);  // a connection waits until the server stops

// True only when every byte went out within 5 s.
bool SendBytes(int fd, const Bytes& bytes) {
  return platform::net::SendAll(fd, bytes.data(), bytes.size(), 5s) == platform::net::IoStatus::kOk;
}

}  // namespace

std::string SimChannelName(int n) {
  char name[32];
  // n = 0 gives "Camera 01"; n = 99 gives "Camera 100".
  std::snprintf(name, sizeof name, "Camera %02d", n + 1);
  return name;
}

SimDevice::SimDevice(SimDeviceOptions options) : options_(std::move(options)) {
  command_server_ = std::make_unique<TcpServer>(
      options_.address, options_.port, [this](int fd) { ServeCommands(fd); },
      options_.never_accept);
  // The stream port number is derived from the command port's actual port, which the system
  // chooses when the option is 0, so it is tried only once that port is listening.
  if (options_.stream && command_server_->listening()) {
    stream_port_ = std::make_unique<StreamPortSim>(
        *options_.stream, static_cast<std::uint16_t>(command_server_->port() + 1),
        options_.address);
    // When port + 1 is taken the device runs without a stream port and stream_port() returns null.
    if (!stream_port_->listening()) stream_port_.reset();
  }
}

SimDevice::~SimDevice() {
  // Wakes any handler blocked in Answer on released_; a socket shutdown alone would not, and
  // Stop's join would then wait on it.
  ReleaseReplies();
  stream_port_.reset();
  command_server_->Stop();
}

void SimDevice::SetFault(std::uint8_t command, ReplyFault fault) {
  std::lock_guard guard(lock_);
  // A later call for the same command replaces the earlier fault.
  faults_[command] = fault;
}

void SimDevice::HoldReplies(std::uint8_t command) {
  std::lock_guard guard(lock_);
  held_ = command;
}

void SimDevice::ReleaseReplies() {
  {
    std::lock_guard guard(lock_);
    held_.reset();
  }
  released_.notify_all();
}

ReplyFault SimDevice::FaultFor(std::uint8_t command) const {
  std::lock_guard guard(lock_);
  const auto it = faults_.find(command);
  return it == faults_.end() ? ReplyFault::kNone : it->second;
}

std::vector<Bytes> SimDevice::Received() const {
  std::lock_guard guard(lock_);
  return received_;
}

bool SimDevice::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // Counts every message since construction, over all connections; false when the timeout passes
  // first.
  return arrived_.wait_for(guard, timeout, [&] { return received_.size() >= count; });
}

void SimDevice::ServeCommands(int fd) {
  for (;;) {
    Bytes message(kHead);
    // A connection may sit idle up to kIdle between requests; a failed read (peer closed, shutdown
    // by Stop or DropConnections) ends this handler.
    if (platform::net::RecvAll(fd, message.data(), kHead, kIdle) != platform::net::IoStatus::kOk) {
      return;
    }
    // Length 30 means 24 more bytes are read; a length of 6 or less leaves the message as the bare
    // header.
    const std::size_t length = ReadLe16(message.data() + 4);
    if (length > kHead) {
      message.resize(length);
      if (platform::net::RecvAll(fd, message.data() + kHead, length - kHead, 5s) !=
          platform::net::IoStatus::kOk) {
        return;
      }
    }
    {
      // Recorded before answering, so a test woken by WaitForMessages sees the request even when
      // its reply is held or spoiled.
      std::lock_guard guard(lock_);
      received_.push_back(message);
    }
    arrived_.notify_all();
    if (!Answer(fd, message)) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

Bytes SimDevice::LoginBody(const Bytes& request) const {
  // Requests under 30 bytes are refused but still answered. User is compared from bytes 6–17 and
  // password from 18–29; configured values are cut to 12 characters, so only a password's first 12
  // must match.
  const bool long_enough = request.size() >= 30;
  const bool accepted = long_enough &&
                        FieldText(request.data() + 6, 12) == options_.user.substr(0, 12) &&
                        FieldText(request.data() + 18, 12) == options_.password.substr(0, 12);
  const auto counts = options_.login_counts.value_or(
      std::pair<std::int8_t, std::int8_t>{static_cast<std::int8_t>(options_.channels), 1});
  // The int8 counts go out as raw bytes: -1 is sent as 0xFF. Body: count A, count B, accepted
  // flag, then names.
  Bytes body{static_cast<std::uint8_t>(counts.first), static_cast<std::uint8_t>(counts.second),
             static_cast<std::uint8_t>(accepted ? 1 : 0)};
  // Each name takes a zero-padded 36-byte field; with 4 channels and no mask the body is 3 + 4 ×
  // 36 = 147 bytes.
  const int names = options_.names_sent.value_or(options_.channels);
  for (int n = 0; n < names; ++n) {
    Bytes field(36, 0);
    const std::string name = SimChannelName(n);
    std::copy(name.begin(), name.end(), field.begin());
    body.insert(body.end(), field.begin(), field.end());
  }
  if (options_.online_mask) {
    body.push_back(2);
    AppendLe(body, *options_.online_mask, 4);
  }
  return body;
}

bool SimDevice::Answer(int fd, const Bytes& request) {
  // ServeCommands always passes at least the 6 header bytes, so bytes 0 and 1 are within the
  // request.
  const std::uint8_t command = request[0];
  Bytes body;
  std::uint8_t sub = 0;
  switch (command) {
    case 0:
      body = LoginBody(request);
      break;
    case 2:
      // An empty list_texts gives an empty body and a header-only reply of length 6.
      for (const std::string& text : options_.list_texts) {
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
      }
      break;
    case 103:
      body.assign(options_.version.begin(), options_.version.end());
      body.push_back(0);
      break;
    case 127:
      AppendLe(body, options_.sd_card ? 1 : 0, 4);
      break;
    case 210:
      if (request[1] != 213) return true;  // output commands get no answer
      sub = 213;
      body = options_.config_block;
      break;
    default:
      return true;  // PTZ, stream choice and the rest are not answered
  }

  {
    std::unique_lock guard(lock_);
    // Blocks only while held_ equals this command; HoldReplies keeps one held command at a time,
    // and ReleaseReplies clears it and notifies.
    released_.wait(guard, [&] { return held_ != command; });
  }
  std::uint8_t reply_command = command;
  std::size_t length = kHead + body.size();
  // FaultFor takes lock_ itself, so it runs after the wait's lock is dropped.
  switch (FaultFor(command)) {
    case ReplyFault::kNone:
      break;
    case ReplyFault::kWrongCommand:
      // A login reply goes out as command 1, sub-code 1; the configuration reply as 211 with
      // sub-code 214.
      reply_command = static_cast<std::uint8_t>(command + 1);
      sub = static_cast<std::uint8_t>(sub + 1);
      break;
    case ReplyFault::kLengthTooShort:
      body.resize(2);
      length = kHead + 2;
      break;
    case ReplyFault::kLengthTooLong:
      // Body is padded with zeros so the bytes sent match the declared 12,350.
      body.resize(kTooLongLength - kHead, 0);
      length = kTooLongLength;
      break;
    case ReplyFault::kLengthBelowHeader:
      body.clear();
      length = 3;
      break;
    case ReplyFault::kCloseMidReply: {
      // The header declares the full length but only half the body (rounded down) follows;
      // returning false then closes the connection.
      Bytes part = Head(reply_command, sub, 0, length);
      part.insert(part.end(), body.begin(), body.begin() + static_cast<long>(body.size() / 2));
      SendBytes(fd, part);
      return false;
    }
    case ReplyFault::kNeverAnswer:
      // Nothing is sent and the connection stays open for the next request.
      return true;
  }
  Bytes reply = Head(reply_command, sub, 0, length);
  reply.insert(reply.end(), body.begin(), body.end());
  return SendBytes(fd, reply);
}

}  // namespace sim
