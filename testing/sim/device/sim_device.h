#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/sim/device/tcp_server.h"
#include "testing/sim/stream_port.h"

namespace sim {

// How the simulator spoils its reply to one command.
enum class ReplyFault {
  kNone,
  kWrongCommand,       // the reply's command byte (and sub-code) is not the one expected
  kLengthTooShort,     // length 8: two body bytes, too few for a login reply
  kLengthTooLong,      // length 12,350 with that many bytes: above a login reply's 10,000 and
                       // above the 12,244-byte configuration field
  kLengthBelowHeader,  // length 3: a header that cannot delimit its message
  kCloseMidReply,      // the header and half the body, then the connection closes
  kNeverAnswer,        // the request is read and nothing comes back
};

struct SimDeviceOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  std::string user = "admin";
  std::string password;
  int channels = 4;
  // Counts A and B as sent; by default (channels, 1).
  std::optional<std::pair<std::int8_t, std::int8_t>> login_counts;
  // Names actually sent; by default `channels`.
  std::optional<int> names_sent;
  // When set, marker 2 and this mask follow the names.
  std::optional<std::uint32_t> online_mask;
  std::string version = "V00.00.02.25";
  bool sd_card = true;
  std::vector<std::uint8_t> config_block;  // body of the configuration reply
  std::vector<std::string> list_texts;     // body of the list reply, each zero-terminated
  bool never_accept = false;
  // When set, the device also serves streams on its stream port (command port + 1).
  std::optional<StreamScript> stream;
};

// The name the simulator gives channel n (0-based).
std::string SimChannelName(int n);

// A camera or recorder on a loopback port speaking the command port of the private protocol.
// It keeps every message it receives, byte for byte, for tests to inspect.
class SimDevice {
 public:
  explicit SimDevice(SimDeviceOptions options);
  ~SimDevice();

  bool listening() const { return command_server_->listening(); }
  std::uint16_t port() const { return command_server_->port(); }
  int connections() const { return command_server_->accepted(); }

  void SetFault(std::uint8_t command, ReplyFault fault);
  // Every message received on any connection, in order of arrival.
  std::vector<std::vector<std::uint8_t>> Received() const;
  // Waits until at least `count` messages have arrived.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;
  void Stop() {
    ReleaseReplies();
    command_server_->Stop();
  }
  // Closes the command connections, as a device that restarts does; it takes new ones.
  void DropConnections() { command_server_->DropConnections(); }
  // Replies to `command` wait until ReleaseReplies, as those of a device still starting up.
  void HoldReplies(std::uint8_t command);
  void ReleaseReplies();
  // The stream port, when the options asked for one (null otherwise, or when port + 1 was taken).
  StreamPortSim* stream_port() { return stream_port_.get(); }

 private:
  void ServeCommands(int fd);
  // Sends the reply to one request; false when the connection is to close.
  bool Answer(int fd, const std::vector<std::uint8_t>& request);
  std::vector<std::uint8_t> LoginBody(const std::vector<std::uint8_t>& request) const;
  ReplyFault FaultFor(std::uint8_t command) const;

  const SimDeviceOptions options_;
  mutable std::mutex lock_;  // guards faults_, received_ and held_
  mutable std::condition_variable arrived_;
  std::condition_variable released_;
  std::map<std::uint8_t, ReplyFault> faults_;
  std::optional<std::uint8_t> held_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::unique_ptr<TcpServer> command_server_;  // its threads use the fields above
  std::unique_ptr<StreamPortSim> stream_port_;
};

}  // namespace sim
