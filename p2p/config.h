#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace crnat {

// Every wait of the library, in milliseconds. The defaults are the protocol's own; the config
// file's [timing] section may change them (tests run with scaled values).
struct Timings {
  int session_timeout_ms = 30000;  // connect limit of a session; the close limit is a tenth
  int reply_wait_ms = 3000;        // one wait for the new-session reply
  int heartbeat_ms = 10000;
  int dead_peer_ms = 30000;        // silence that ends a working session
  int send_timeout_ms = 10000;     // one period of SendData before the time-out hook is asked
  int ack_interval_ms = 500;       // periodic acknowledgement of the receiver
  int retransmit_ms = 500;         // retransmission of an unacknowledged sub-pack
  int send_pace_ms = 20;           // an unacknowledged sub-pack holds its place in the send window
  int close_ack_wait_ms = 3000;    // one wait for the close acknowledgement
  int peer_close_ack_ms = 500;     // close acknowledgements while the peer closes
  int hole_session_timeout_ms = 9000;
  int cloud_wait_ms = 3000;        // one cloud request, one hole round
  int ready_wait_ms = 6000;
  int login_wait_ms = 14000;       // device replies to login and camera count
  int gateway_wait_ms = 3000;      // one gateway or cloud server query
  int lan_wait_ms = 3000;          // LAN search and relay lookup
  int http_timeout_ms = 3000;      // server-list download
  int bind_wait_ms = 3000;         // one relay bind request
  int ptz_wait_ms = 1000;          // the device's PTZ reply on the relay way
  int tcp_connect_ms = 10000;      // device TCP connect (20 waits of 500 ms)
  int probe_wait_ms = 10000;       // the device's answer to the stream probe
  int tcp_heartbeat_ms = 10000;    // device TCP heartbeat
  int tcp_login_wait_ms = 5000;    // device TCP login answer
  int reconnect_ms = 1000;         // pause between device TCP reconnects
  int vcon_round_ms = 50;          // one receive round of a vcon; 100 quiet rounds close it
};

// Where the services are. No host of the service is built in: an empty gateway host or an empty
// built-in list makes the steps that need them fail with a text, sending nothing.
struct Settings {
  std::string gateway_host;
  std::uint16_t gateway_port = 60606;
  std::uint16_t cloud_port = 60101;
  std::uint16_t lookup_port = 50102;
  std::uint16_t lan_search_port = 9013;
  std::string lan_search_address = "255.255.255.255";
  std::vector<in_addr> builtin_servers;
  std::string server_list_marker;
  // The relay service's AES-128 key (32 hex digits). Unset: the relay way fails with a text.
  std::optional<std::array<std::uint8_t, 16>> relay_key;
  Timings timings;
};

// Environment variable naming another config file than the one beside the library.
inline constexpr const char* kConfigVariable = "CRNAT_CONFIG";
inline constexpr const char* kConfigFileName = "crnat.conf";

std::filesystem::path ConfigPath();
// A missing file gives the defaults; unknown keys and malformed values are ignored.
Settings ParseSettings(const std::string& text);
Settings LoadSettings();

}  // namespace crnat
