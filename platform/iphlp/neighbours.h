#pragma once
// The Linux form of the ARP request: a host's MAC address is learned by provoking the kernel's
// neighbour resolution (one empty UDP datagram to the host) and reading the neighbour table back.

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::iphlp {

using MacAddress = std::array<std::uint8_t, 6>;

// "02:12:00:0A:0B:0C": upper-case hexadecimal bytes separated by ':'.
std::string FormatMac(const MacAddress& mac);

struct Neighbour {
  in_addr address{};
  MacAddress mac{};
  std::string interface_name;
};

// The resolved entries of a /proc/net/arp text (flag ATF_COM set, a 6-byte hardware address);
// malformed lines are skipped.
std::vector<Neighbour> ParseArpTable(std::string_view text);
std::vector<Neighbour> ReadNeighbourTable();

// An interface whose neighbours can be asked: up, IPv4, with ARP. Loopback, point-to-point and
// NOARP interfaces are left out.
struct SweepInterface {
  std::string name;
  in_addr address{};
  in_addr netmask{};
};
std::vector<SweepInterface> SweepableInterfaces();

struct ResolveOptions {
  // Between two provoking datagrams, so a sweep of a /24 does not burst 253 ARP requests.
  std::chrono::milliseconds pacing{2};
  // How long the table is watched for answers after the last datagram; the kernel gives up on
  // a silent host after about three seconds.
  std::chrono::milliseconds wait{3000};
  const std::atomic<bool>* cancel = nullptr;
};

// Provokes resolution of each host from `source` (an address of a sweepable interface) and
// returns the hosts that answered, with their MAC addresses. Every datagram passes the socket
// layer's outbound policy.
std::vector<Neighbour> ResolveNeighbours(in_addr source, const std::vector<in_addr>& hosts,
                                         const ResolveOptions& options = {});

// One host (SendARP's form): its MAC address, or nothing when it does not answer.
std::optional<MacAddress> SendArp(in_addr destination, in_addr source,
                                  const ResolveOptions& options = {});

}  // namespace platform::iphlp
