#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/config.h"

namespace crnat {

// Finds the cloud server that serves a device: asks the gateway, and when it names none, asks
// each server of the list it points to. Every state of one discovery belongs to that call.
// Result: the server's IPv4 address (network order, as an int), or -1 with a text posted.
int GatewayRequest(const Settings& settings, const char* device_id);
// The address found by the last successful discovery, 0 if none.
std::uint32_t LastFoundServer();

// Looks for the device on the LAN, then asks the relay service of `server` (IPv4, network
// order; 0: the LAN only) for its public address. A connect passes the server its own
// discovery found: the process-wide last one may belong to another connect running meanwhile.
// out_ip receives at most 15 characters and a terminating zero.
int ScanIpPort(const Settings& settings, const char* device_id, std::uint32_t server,
               char* out_ip, int* out_port);

struct ServerListUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;
};
std::optional<ServerListUrl> ParseServerListUrl(std::string_view url);
// One address per '\n'-ended line; CR and blanks stripped, lines that are no address skipped.
// Nothing when more than `max` addresses.
std::optional<std::vector<in_addr>> ParseServerList(std::string_view body, std::size_t max);
std::optional<std::vector<in_addr>> DownloadServerList(const std::string& url, std::size_t max,
                                                       const Timings& timings);

// Messages of the discovery, as sent.
std::string GatewayRequestText(unsigned tick, const char* device_id);
std::string GatewayReportText(int tick, const char* device_id, const char* server);
std::string ServerQueryText(int tick, const char* device_id);
std::string LanSearchText(const char* device_id);
std::string RelayLookupText(const char* device_id);

// Answers: a LAN answer naming this device, and the relay service's answer.
struct Endpoint {
  std::string address;
  int port = 0;
};
std::optional<Endpoint> ParseLanAnswer(std::string_view answer, const char* device_id);
std::optional<Endpoint> ParseRelayLookupAnswer(std::string_view answer);

// Host characters only: letters, digits, '.', '-'.
bool IsHostName(std::string_view host);

}  // namespace crnat
