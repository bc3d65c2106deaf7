#pragma once
// A recorder or camera on the LAN answering the private multicast probe (233.0.0.1:5250) with its
// 80-byte answer: 'd', the receiving network's number, the type code, the name.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/net/socket.h"

namespace sim {

class SimLanDevice {
 public:
  struct Options {
    std::uint16_t type_code = 181;
    std::string name = "NVR-1";
    std::uint8_t first_byte = 'd';
    // Byte 1: the third or fourth number of the prober's address, or 0.
    std::uint8_t network_byte = 0;
    std::size_t answer_size = 80;  // a short or long answer when not 80
    bool fill_name_field = false;  // no NUL inside the 74-byte name field
  };

  explicit SimLanDevice(Options options);
  ~SimLanDevice();
  SimLanDevice(const SimLanDevice&) = delete;
  SimLanDevice& operator=(const SimLanDevice&) = delete;

  bool ready() const { return listen_.valid() && reply_.valid(); }
  int probes() const { return probes_.load(); }

 private:
  void Run();

  Options options_;
  // Bound to the group itself, so unicast answers to port 5250 reach the prober, not this.
  platform::net::Socket listen_;
  platform::net::Socket reply_;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

}  // namespace sim
