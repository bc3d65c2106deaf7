#pragma once

#include <atomic>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace engine::relay {

// How one side runs the relay server's exchanges; the connector and the media path of a cloud
// channel differ only in these.
struct PunchOptions {
  int attempts = 10;
  std::chrono::milliseconds wait{200};
  std::chrono::milliseconds step{100};  // the unit of the pause after each peer address
  bool rendezvous_gives_peer = false;   // a 'p' answer with an address announces the peer too
};

struct QueryOptions {
  int attempts = 10;
  std::chrono::milliseconds wait{500};
  int exhausted_result = 10507;
};

// Each of these gives up (false, or QueryServer's 10102) soon after `cancelled`, when given, is
// set: its owner is closing.

// Hole punching through the relay server from `fd`: true with *peer set when the device's own
// 'g' datagram came from the address the server announced. Server answers count only from the
// server's endpoint.
bool PunchHole(int fd, const sockaddr_in& server, const std::string& id,
               const PunchOptions& options, sockaddr_in* peer,
               const std::atomic<bool>* cancelled = nullptr);

// Asks the server where the device is; on 10000 the peer's IPv4 address is set (its port is
// left as it was). 10201 for an id above 8 characters, 10506 unknown or offline, else
// options.exhausted_result.
int QueryServer(int fd, const sockaddr_in& server, std::uint16_t tag, const std::string& id,
                const QueryOptions& options, sockaddr_in* peer,
                const std::atomic<bool>* cancelled = nullptr);

// The multicast (or, in tests, unicast) LAN lookup from a socket bound to `local_port`: true
// with *peer set to the answer's source when a device answered with the probe's tag. Answers
// with another tag or too short are skipped until the wait ends. `interface_address` chooses
// the interface the probe leaves on (INADDR_ANY: the system's choice).
bool ProbeLan(const sockaddr_in& group, in_addr interface_address, std::uint16_t local_port,
              std::uint32_t tag, const std::string& id, std::chrono::milliseconds wait,
              sockaddr_in* peer, const std::atomic<bool>* cancelled = nullptr);

}  // namespace engine::relay
