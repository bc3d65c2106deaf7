#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

sockaddr_in MakeAddress(in_addr host, std::uint16_t port);
// Parses a dotted IPv4 text strictly (inet_pton); no lookup.
std::optional<in_addr> ParseIPv4(const std::string& text);
// Dotted text or host name, resolved with getaddrinfo to the first IPv4 address.
std::optional<in_addr> Resolve(const std::string& host);
std::string ToString(in_addr address);
std::string ToString(const sockaddr_in& address);  // "a.b.c.d:port"
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

struct LocalAddress {
  std::string interface_name;
  in_addr address{};
  in_addr netmask{};
  bool loopback = false;
  bool multicast = false;
};
// The machine's IPv4 interface addresses from getifaddrs, non-loopback ones first.
std::vector<LocalAddress> LocalIPv4Addresses();

}  // namespace platform::net
