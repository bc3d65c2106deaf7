#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace sim {

// A device reached over TCP: answers the stream probe (in several ways), then speaks the 0xAA
// framing: login answers, heartbeat answers, stream data on a channel or stream open. A
// connection whose first request asks for any other path is the device's vcon application: it
// answers the request and echoes every later byte behind "echo:".
class DeviceTcpSim {
 public:
  enum class Probe { kOk, kOkNoRoot, kNotFound, kStreamType, kSilent, kJunk };
  struct Options {
    std::string user = "admin";
    std::string password = "secret";
    Probe probe = Probe::kOk;
    int streams = 2;            // the "stream" value of vin0
    bool answer_login = true;
    int data_frames = 3;        // type-1 frames sent on an open
    bool dribble = false;       // write every frame one byte at a time
  };
  struct Received {
    int type;
    std::uint32_t tick;
    std::string body;
  };

  explicit DeviceTcpSim(Options options);
  ~DeviceTcpSim();

  sockaddr_in endpoint() const;
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  int probes() const { return probes_.load(); }
  int app_requests() const { return app_requests_.load(); }
  std::vector<Received> frames() const;  // every frame received, in order
  std::vector<std::string> raw_frames() const;  // the same, as bytes
  // Sends these bytes on every framed connection as they stand.
  void SendRaw(const std::string& bytes);
  // The device drops every connection.
  void DropAll();

 private:
  void Serve(platform::net::Socket* socket);
  void ServeFrames(int fd, std::string pending);
  void ServeApp(int fd, std::string pending);
  void OnFrame(int fd, int type, std::uint32_t tick, const std::string& body);
  void Write(int fd, const std::string& bytes);

  Options options_;
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> probes_{0};
  std::atomic<int> app_requests_{0};

  mutable std::mutex lock_;  // guards clients_, framed_ and the logs
  std::vector<std::unique_ptr<platform::net::Socket>> clients_;
  std::vector<int> framed_;
  std::vector<Received> frames_;
  std::vector<std::string> raw_;
  std::vector<std::thread> threads_;
  std::mutex write_lock_;  // one writer at a time on the connections
  std::thread acceptor_;
};

// The framing as the device writes it: start byte, big-endian length, type, big-endian tick.
std::string DeviceFrame(int type, std::uint32_t tick, const std::string& body,
                        std::uint8_t start = 0xAA);

}  // namespace sim
