#pragma once
// Hosts on a LAN for neighbour-resolution tests: a second network namespace joined to the
// caller's by a veth pair, holding one macvlan interface per host with the host's own MAC
// address. The caller must itself run in a private namespace (the harness's NETNS tests).

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

struct ArpPeer {
  int host = 0;     // the last number of the address in the peers' /24
  std::string mac;  // "02:12:00:00:00:05"
};

class ArpPeerNetwork {
 public:
  // `prefix` is the first three numbers of the /24 ("10.212.7"); the near end of the veth pair
  // gets prefix.1 in the caller's namespace.
  ArpPeerNetwork(std::string prefix, std::vector<ArpPeer> peers);
  ~ArpPeerNetwork();
  ArpPeerNetwork(const ArpPeerNetwork&) = delete;
  ArpPeerNetwork& operator=(const ArpPeerNetwork&) = delete;

  bool ready() const { return ready_; }
  std::string local_address() const { return prefix_ + ".1"; }
  const std::string& interface_name() const { return near_end_; }

 private:
  bool Run(const std::vector<std::string>& arguments);
  bool RunInPeers(std::vector<std::string> arguments);

  std::string prefix_;
  std::string near_end_;
  pid_t holder_ = -1;   // keeps the peers' namespace alive until it exits
  int release_fd_ = -1;  // closing it lets the holder exit
  bool ready_ = false;
};

}  // namespace sim
