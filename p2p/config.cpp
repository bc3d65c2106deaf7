/*
 * Reads the library settings from an INI-like text. ConfigPath picks the file, LoadSettings reads
 * it whole, and ParseSettings fills a default Settings line by line. Keys under [timing] go to
 * SetTiming; every other key is read in any other section or before the first one. Invalid port
 * and timing values are ignored, and a later line for the same key overwrites an earlier one.
 */
#include "p2p/config.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace crnat {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The whole text must be a base-10 number within [low, high]: "80x" fails at *end, and "0" fails
// for a port, whose low bound is 1.
bool ParseInt(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

void SetPort(const std::string& value, std::uint16_t* port) {
  long v = 0;
  if (ParseInt(value, 1, 65535, &v)) *port = static_cast<std::uint16_t>(v);
}

// Accepts 1 to 3,600,000 ms; an unknown key or a value outside that range changes nothing.
void SetTiming(Timings* t, const std::string& key, const std::string& value) {
  struct Entry {
    const char* name;
    int Timings::*field;
  };
  static constexpr Entry kEntries[] = {
      {"session_timeout_ms", &Timings::session_timeout_ms},
      {"reply_wait_ms", &Timings::reply_wait_ms},
      {"heartbeat_ms", &Timings::heartbeat_ms},
      {"dead_peer_ms", &Timings::dead_peer_ms},
      {"send_timeout_ms", &Timings::send_timeout_ms},
      {"ack_interval_ms", &Timings::ack_interval_ms},
      {"retransmit_ms", &Timings::retransmit_ms},
      {"send_pace_ms", &Timings::send_pace_ms},
      {"close_ack_wait_ms", &Timings::close_ack_wait_ms},
      {"peer_close_ack_ms", &Timings::peer_close_ack_ms},
      {"hole_session_timeout_ms", &Timings::hole_session_timeout_ms},
      {"cloud_wait_ms", &Timings::cloud_wait_ms},
      {"ready_wait_ms", &Timings::ready_wait_ms},
      {"login_wait_ms", &Timings::login_wait_ms},
      {"gateway_wait_ms", &Timings::gateway_wait_ms},
      {"lan_wait_ms", &Timings::lan_wait_ms},
      {"http_timeout_ms", &Timings::http_timeout_ms},
      {"bind_wait_ms", &Timings::bind_wait_ms},
      {"ptz_wait_ms", &Timings::ptz_wait_ms},
      {"tcp_connect_ms", &Timings::tcp_connect_ms},
      {"probe_wait_ms", &Timings::probe_wait_ms},
      {"tcp_heartbeat_ms", &Timings::tcp_heartbeat_ms},
      {"tcp_login_wait_ms", &Timings::tcp_login_wait_ms},
      {"reconnect_ms", &Timings::reconnect_ms},
      {"vcon_round_ms", &Timings::vcon_round_ms},
  };
  long v = 0;
  if (!ParseInt(value, 1, 3600 * 1000, &v)) return;
  for (const Entry& e : kEntries) {
    if (key == e.name) t->*e.field = static_cast<int>(v);
  }
}

// Replaces the list. Entries that are not dotted IPv4, and the all-zero address, are skipped, so a
// value with no valid entry leaves the list empty.
void SetServers(const std::string& value, std::vector<in_addr>* out) {
  out->clear();
  std::stringstream list(value);
  std::string item;
  while (std::getline(list, item, ',')) {
    in_addr a{};
    item = Trim(item);
    if (inet_pton(AF_INET, item.c_str(), &a) == 1 && a.s_addr != 0) out->push_back(a);
  }
}

// Exactly 32 hex digits; anything else leaves the key unset.
std::optional<std::array<std::uint8_t, 16>> ParseKey(const std::string& value) {
  if (value.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // Two digits make each byte, the first as the high nibble: "a1" gives 0xA1.
    key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | digit);
  }
  return key;
}

}  // namespace

// A non-empty CRNAT_CONFIG wins. Otherwise the file sits beside the shared object holding this
// function, found with dladdr; failing that, the bare name is used, relative to the working
// directory.
std::filesystem::path ConfigPath() {
  if (const char* env = std::getenv(kConfigVariable); env != nullptr && *env != '\0') return env;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ConfigPath), &info) != 0 && info.dli_fname != nullptr) {
    return std::filesystem::path(info.dli_fname).parent_path() / kConfigFileName;
  }
  return kConfigFileName;
}

Settings ParseSettings(const std::string& text) {
  Settings s;
  std::stringstream in(text);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    line = Trim(line);
    // Blank lines and lines starting with # or ; are skipped. A line such as [timing] opens a
    // section, and a line without = is ignored.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (section == "timing") {
      SetTiming(&s.timings, key, value);
    } else if (key == "gateway_host") {
      s.gateway_host = value;
    } else if (key == "gateway_port") {
      SetPort(value, &s.gateway_port);
    } else if (key == "cloud_port") {
      SetPort(value, &s.cloud_port);
    } else if (key == "lookup_port") {
      SetPort(value, &s.lookup_port);
    } else if (key == "lan_search_port") {
      SetPort(value, &s.lan_search_port);
    } else if (key == "lan_search_address") {
      s.lan_search_address = value;
    } else if (key == "builtin_servers") {
      SetServers(value, &s.builtin_servers);
    } else if (key == "server_list_marker") {
      s.server_list_marker = value;
    } else if (key == "relay_key") {
      // An invalid key on a later line clears any key set by an earlier one.
      s.relay_key = ParseKey(value);
    }
  }
  return s;
}

Settings LoadSettings() {
  std::ifstream file(ConfigPath());
  // A file that cannot be opened gives the defaults.
  if (!file) return Settings{};
  std::stringstream text;
  text << file.rdbuf();
  return ParseSettings(text.str());
}

}  // namespace crnat
