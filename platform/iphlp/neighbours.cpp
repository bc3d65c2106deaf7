/*
 * Learns IPv4 neighbours' MAC addresses on Linux by sending one empty UDP datagram per host, which
 * makes the kernel run ARP, then polling /proc/net/arp until every host appears, the caller
 * cancels or the wait runs out. ReadNeighbourTable reads at most kMaxTableBytes of the table, and
 * ParseArpTable keeps only completed, well-formed rows, using ParseMac for the hardware column.
 * SweepableInterfaces lists the IPv4 addresses a sweep can start from, and SendArp is
 * ResolveNeighbours for a single host.
 */
#include "platform/iphlp/neighbours.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace platform::iphlp {
namespace {

// The discard service: nothing is expected to answer; the datagram only makes the kernel ask
// for the host's hardware address.
constexpr std::uint16_t kProvokePort = 9;
// Upper bound (1 MiB) on the table text that is read and parsed.
constexpr std::size_t kMaxTableBytes = 1 << 20;

// Accepts exactly "xx:xx:xx:xx:xx:xx" with hex digits of either case. Byte i comes from characters
// i*3 and i*3+1, and for i>0 character i*3-1 must be ':'. For example, "02:12:00:0a:0b:0c" gives
// byte 1 from "12" = 0x12, while dashes or only five bytes give nullopt.
std::optional<MacAddress> ParseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(i * 3, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    mac[i] = static_cast<std::uint8_t>(value);
  }
  return mac;
}

}  // namespace

std::string FormatMac(const MacAddress& mac) {
  // Holds 17 characters plus the terminating NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

std::vector<Neighbour> ParseArpTable(std::string_view text) {
  // IP address, HW type, Flags, HW address, Mask, Device; the first line names the columns.
  std::vector<Neighbour> neighbours;
  std::istringstream lines{std::string(text.substr(0, kMaxTableBytes))};
  std::string line;
  // Discards the header line; an empty text leaves the loop with no rows.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, flags, mac, mask, device;
    // Rows with fewer than six fields are skipped.
    if (!(fields >> address >> type >> flags >> mac >> mask >> device)) continue;
    const auto host = net::ParseIPv4(address);
    const auto hardware = ParseMac(mac);
    unsigned long flag_bits = 0;
    try {
      // Base 16 accepts the table's "0x" prefix; text such as "zz" throws, and the row is dropped.
      flag_bits = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    // Rows without ATF_COM (flags 0x0 for a host that never answered) are incomplete and are
    // dropped, as are rows with an unparsable address or MAC.
    if (!host || !hardware || (flag_bits & ATF_COM) == 0) continue;
    neighbours.push_back({*host, *hardware, device});
  }
  return neighbours;
}

std::vector<Neighbour> ReadNeighbourTable() {
  // If the file cannot be opened, read fails, gcount is 0 and an empty list results.
  std::ifstream file("/proc/net/arp");
  std::string text(kMaxTableBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return ParseArpTable(text);
}

std::vector<SweepInterface> SweepableInterfaces() {
  std::vector<SweepInterface> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_netmask == nullptr) continue;
    const unsigned flags = entry->ifa_flags;
    // Hosts behind loopback, point-to-point or NOARP links cannot be asked through ARP.
    if ((flags & IFF_UP) == 0 || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_NOARP)) != 0) {
      continue;
    }
    SweepInterface item;
    item.name = entry->ifa_name;
    item.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    item.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
    // getifaddrs gives one entry per address, so an interface with two IPv4 addresses appears
    // twice.
    result.push_back(std::move(item));
  }
  freeifaddrs(list);
  return result;
}

std::vector<Neighbour> ResolveNeighbours(in_addr source, const std::vector<in_addr>& hosts,
                                         const ResolveOptions& options) {
  std::vector<Neighbour> found;
  net::Socket socket = net::OpenUdp(source, 0);
  if (!socket) return found;
  // A null cancel pointer means the call is never cancelled.
  const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(); };
  for (const in_addr& host : hosts) {
    // Cancelling during the send phase returns an empty list without reading the table.
    if (cancelled()) return found;
    // No reply is awaited; the send result is ignored because only the kernel's ARP request
    // matters.
    net::SendTo(socket.fd(), net::MakeAddress(host, kProvokePort), nullptr, 0);
    // The sleep also follows the last datagram; with the default 2 ms pacing, a 253-host sweep
    // spends about 0.5 s here.
    if (options.pacing.count() > 0) std::this_thread::sleep_for(options.pacing);
  }
  const auto wanted = [&](const Neighbour& n) {
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const in_addr& h) { return h.s_addr == n.address.s_addr; });
  };
  // The wait starts after the last datagram, not at the call.
  const auto deadline = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    // The list is rebuilt from scratch on each pass, so a host is never listed twice across
    // passes; entries already cached before the call count too.
    found.clear();
    for (Neighbour& n : ReadNeighbourTable()) {
      if (wanted(n)) found.push_back(std::move(n));
    }
    if (found.size() >= hosts.size() || cancelled() ||
        std::chrono::steady_clock::now() >= deadline) {
      return found;
    }
    // Polls the table every 50 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<MacAddress> SendArp(in_addr destination, in_addr source,
                                  const ResolveOptions& options) {
  const std::vector<Neighbour> found = ResolveNeighbours(source, {destination}, options);
  if (found.empty()) return std::nullopt;
  return found.front().mac;
}

}  // namespace platform::iphlp
