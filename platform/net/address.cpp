/*
 * Small IPv4 helpers over the socket API: building and printing sockaddr_in values, strict dotted
 * parsing, name lookup that is tried only after parsing fails, and listing the machine's IPv4
 * addresses on up interfaces. Addresses stay in network byte order throughout; only ports are
 * converted.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

namespace platform::net {

sockaddr_in MakeAddress(in_addr host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = host;
  a.sin_port = htons(port);
  return a;
}

std::optional<in_addr> ParseIPv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::optional<in_addr> Resolve(const std::string& host) {
  if (host.empty()) return std::nullopt;
  // Dotted text never reaches getaddrinfo.
  if (auto dotted = ParseIPv4(host)) return dotted;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    return std::nullopt;
  }
  // With AF_INET hints each result holds a sockaddr_in; only the first is used.
  in_addr found = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return found;
}

std::string ToString(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string ToString(const sockaddr_in& address) {
  return ToString(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  // The address family is not compared.
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::vector<LocalAddress> LocalIPv4Addresses() {
  std::vector<LocalAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    LocalAddress a;
    a.interface_name = i->ifa_name;
    a.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    // Without a netmask the field stays 0.0.0.0.
    if (i->ifa_netmask != nullptr) {
      a.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
    }
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    out.push_back(a);
  }
  freeifaddrs(list);
  // The partition is stable, so getifaddrs order is kept within the non-loopback and loopback
  // groups.
  std::stable_partition(out.begin(), out.end(), [](const LocalAddress& a) { return !a.loopback; });
  return out;
}

}  // namespace platform::net
