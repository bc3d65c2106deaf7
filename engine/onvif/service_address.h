#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::onvif {

// The record's text fields; a service address that does not fit is refused, never cut (a cut
// URL names another endpoint).
inline constexpr std::size_t kServiceAddressField = 128;
inline constexpr std::size_t kDeviceAddressField = 16;

// A device service endpoint taken from a ProbeMatch's XAddrs.
struct ServiceAddress {
  std::string url;          // the first URI of the list
  in_addr host{};           // its host, which must be dotted IPv4
  std::uint16_t port = 80;  // the number after the host's ':', 80 without one
};

// Reads the first URI of a whitespace-separated XAddrs list: scheme "://" IPv4 host, an optional
// port of 1-65535 and an optional path. Anything longer than the record holds, a host that is
// not an IPv4 text, or a malformed port gives nothing.
std::optional<ServiceAddress> ParseXAddrs(std::string_view xaddrs);
// Every URI of the list read as above, in order; the malformed ones are left out.
std::vector<ServiceAddress> ParseXAddrsList(std::string_view xaddrs);

}  // namespace engine::onvif
