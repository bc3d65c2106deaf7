#pragma once

#include <netinet/in.h>
#include <udt/udt.h>

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim/cloud/media_frames.h"
#include "testing/sim/cloud/sim_udp_device.h"

namespace sim::cloud {

struct SimUdtDeviceOptions {
  std::string address = "127.0.0.4";
  std::int8_t count_a = 2, count_b = 2;
  bool refuse_commands = false;     // command answers are type 22
  bool silent_login = false;        // login requests get no answer; the connection stays
  std::size_t junk_before_answer = 0;  // a type-99 answer of this size before the first answer
  bool close_after_media = false;   // the stream connection closes once the frames are sent
  SimCloudStreamOptions stream;
};

// A cloud device reached through the relay server: UDT on a command port (hello, login,
// commands) and on a stream port (hello, start, media messages, keep-alives).
class SimUdtDevice {
 public:
  explicit SimUdtDevice(SimUdtDeviceOptions options);
  ~SimUdtDevice();
  std::uint16_t command_port() const { return command_port_; }
  std::uint16_t stream_port() const { return stream_port_; }

  struct Received {
    std::vector<Bytes> command_port, stream_port;
  };
  Received Log() const;
  bool WaitForStreamMessages(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  UDTSOCKET Listen(std::uint16_t* port);
  void AcceptLoop(UDTSOCKET listener, bool stream);
  void Serve(UDTSOCKET s, bool stream);
  bool ReadMessage(UDTSOCKET s, Bytes* message);
  void SendMedia(UDTSOCKET s);

  const SimUdtDeviceOptions options_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards log_ and workers_
  Received log_;
  std::list<std::thread> workers_;
  UDTSOCKET command_listener_ = UDT::INVALID_SOCK;
  UDTSOCKET stream_listener_ = UDT::INVALID_SOCK;
  std::uint16_t command_port_ = 0;
  std::uint16_t stream_port_ = 0;
  std::thread command_acceptor_;
  std::thread stream_acceptor_;
};

}  // namespace sim::cloud
