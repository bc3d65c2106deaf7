/*
 * Locates a device for connecting. A UDP exchange of lumo XML with the gateway yields the cloud
 * server; when the gateway names none, a server list is fetched over plain HTTP or taken from the
 * settings, and each server is queried in turn. A LAN broadcast search and then a relay lookup at
 * that server give the device's address and port. Every wait is bounded by a deadline taken from
 * the settings' timings and is cut short once Leaving reports that the library is being left. Each
 * call owns its sockets; only the last found server is shared, in an atomic.
 */
#include "p2p/discovery.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "p2p/crnat.h"
#include "p2p/leaving.h"
#include "p2p/notes.h"
#include "p2p/text_fields.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace crnat {
namespace {

// Written only on success and read by LastFoundServer; concurrent discoveries overwrite each
// other, so the value is whichever finished last.
std::atomic<std::uint32_t> g_last_server{0};

template <class... Args>
std::string Format(const char* format, Args... args) {
  // Two passes: the first measures the text, the second writes into a string of exactly that size,
  // and size()+1 lets snprintf put its zero in the string's own terminator slot.
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

constexpr std::size_t kDatagramSize = 2048;
// A downloaded list with more addresses than this is rejected whole.
constexpr std::size_t kMaxServers = 100;
// Cap on the list body read over HTTP; bytes past it are never read.
constexpr std::size_t kMaxListBytes = 16000;

// A gateway or cloud answer: starts with "<lumo" and names a command.
std::optional<int> LumoCommand(std::string_view text) {
  // Only text starting exactly with "<lumo" counts, and its cmd must be a number in 0..999999.
  if (text.substr(0, 5) != "<lumo") return std::nullopt;
  const auto cmd = TagText(text, "cmd", 16);
  if (!cmd) return std::nullopt;
  const auto v = ParseBoundedInt(*cmd, 0, 999999);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Waits for an answer from `from` whose command is one of `commands`; its text, or nothing when
// the wait ends or the library is being left.
std::optional<std::string> AwaitAnswer(int fd, const sockaddr_in& from,
                                       std::initializer_list<int> commands, int wait_ms,
                                       int* command) {
  // One deadline for the whole wait, so stray datagrams from other senders or with other commands
  // do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  char buffer[kDatagramSize];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Leaving()) return std::nullopt;
    sockaddr_in source{};
    const auto n = platform::net::RecvFrom(fd, buffer, sizeof buffer, &source, Slice(left));
    // A receive that got nothing loops back to the deadline and Leaving checks.
    if (!n) continue;
    // Only the endpoint the request went to is believed.
    if (!platform::net::SameEndpoint(source, from)) continue;
    std::string text = ReceivedText(buffer, *n);
    const auto cmd = LumoCommand(text);
    if (!cmd) continue;
    for (int c : commands) {
      if (*cmd == c) {
        *command = c;
        return text;
      }
    }
  }
}

// Wall-clock seconds, used as the tick in each message.
unsigned Seconds() { return static_cast<unsigned>(std::time(nullptr)); }

struct GatewayAnswer {
  std::optional<in_addr> server;
  std::string list_url;
};

std::optional<GatewayAnswer> AskGateway(int fd, const sockaddr_in& gateway,
                                        const Settings& settings, const char* device_id) {
  // The same text, tick included, is sent on all three attempts.
  const std::string request = GatewayRequestText(Seconds(), device_id);
  // At most three sends, each followed by a full wait, so up to 3 × gateway_wait_ms in all.
  for (int attempt = 0; attempt < 3 && !Leaving(); ++attempt) {
    platform::net::SendTo(fd, gateway, request.data(), request.size());
    int command = 0;
    const auto text =
        AwaitAnswer(fd, gateway, {81001}, settings.timings.gateway_wait_ms, &command);
    if (!text) continue;
    GatewayAnswer answer;
    // An answer counts even without a usable ip; the caller then falls back to the errinfo URL for
    // the server list.
    if (const auto ip = TagText(*text, "ip", 15)) answer.server = ParseAddress(*ip);
    if (const auto url = TagText(*text, "errinfo", 255)) answer.list_url = *url;
    return answer;
  }
  return std::nullopt;
}

// kKnows: the server has the device; kDoesNotKnow: it answered without it; kSilent: three attempts
// went unanswered.
enum class ServerReply { kKnows, kDoesNotKnow, kSilent };

ServerReply AskServer(int fd, in_addr server, const Settings& settings, const char* device_id) {
  const sockaddr_in to = platform::net::MakeAddress(server, settings.cloud_port);
  const std::string query = ServerQueryText(static_cast<int>(Seconds()), device_id);
  for (int attempt = 0; attempt < 3 && !Leaving(); ++attempt) {
    platform::net::SendTo(fd, to, query.data(), query.size());
    int command = 0;
    const auto text =
        AwaitAnswer(fd, to, {21003, 21100}, settings.timings.gateway_wait_ms, &command);
    if (!text) continue;
    // 21003 is the server's own answer, where a time tag means it has the device; 21100 is an
    // error reply whose ecode is posted.
    if (command == 21003) {
      if (TagText(*text, "time", 64)) return ServerReply::kKnows;
      const auto error = TagText(*text, "error", 16);
      crnat::Note("error:%ld\n", error ? ParseBoundedInt(*error, INT32_MIN, INT32_MAX).value_or(0) : 0);
      return ServerReply::kDoesNotKnow;
    }
    const auto errcmd = TagText(*text, "errcmd", 16);
    const auto ecode = TagText(*text, "ecode", 16);
    crnat::Note("errcmd:%ld  ", errcmd ? ParseBoundedInt(*errcmd, INT32_MIN, INT32_MAX).value_or(0) : 0);
    // A missing or out-of-range ecode posts 0, with no text.
    util_post_errmsg(ecode ? static_cast<int>(ParseBoundedInt(*ecode, 0, INT32_MAX).value_or(0)) : 0,
                     nullptr);
    return ServerReply::kDoesNotKnow;
  }
  // The caller then moves on to the next server.
  return ServerReply::kSilent;
}

std::optional<std::vector<in_addr>> ServerList(const std::string& url, const Settings& settings) {
  // When the URL equals the configured marker, the built-in list replaces a download; an empty
  // marker never matches.
  if (!settings.server_list_marker.empty() && url == settings.server_list_marker) {
    crnat::Note("use old elist record\n");
    if (settings.builtin_servers.empty()) {
      util_post_errmsg(8, "no built-in cloud servers configured");
      return std::nullopt;
    }
    return settings.builtin_servers;
  }
  auto list = DownloadServerList(url, kMaxServers, settings.timings);
  if (!list) util_post_errmsg(8, "GW download elist failed");
  return list;
}

}  // namespace

bool IsHostName(std::string_view host) {
  // 253 is the longest DNS name, and ".." would mean an empty label; the loop below admits only
  // ASCII letters, digits, dots and hyphens, so no ':', '/' or space passes.
  if (host.empty() || host.size() > 253 || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string GatewayRequestText(unsigned tick, const char* device_id) {
  // The device ID is XML-escaped in every lumo message; the tick is a number and needs no
  // escaping.
  return Format("<lumo ver=\"1.0\"><head><cmd>80001</cmd><tick>%u</tick></head><id>%s</id></lumo>",
                tick, XmlEscape(device_id).c_str());
}

std::string GatewayReportText(int tick, const char* device_id, const char* server) {
  return Format(
      "<lumo ver=\"1.0\"><head><cmd>80002</cmd><tick>%d</tick></head><id>%s</id><ip>%s</ip></lumo>",
      tick, XmlEscape(device_id).c_str(), server);
}

std::string ServerQueryText(int tick, const char* device_id) {
  return Format("<lumo ver=\"1.0\"><head><cmd>20003</cmd><tick>%d</tick></head><id>%s</id></lumo>",
                tick, XmlEscape(device_id).c_str());
}

// The LAN probe carries the ID unescaped, ended by '&'.
std::string LanSearchText(const char* device_id) { return Format("SEARCHCV%s&", device_id); }

std::string RelayLookupText(const char* device_id) {
  // The ID read as a decimal number, wrapped to 32 bits as the service expects.
  const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(device_id, nullptr, 10)));
  return Format("zhuanfa10001&&&%d---123+++***1###", value);
}

std::optional<Endpoint> ParseLanAnswer(std::string_view answer, const char* device_id) {
  const std::string text(answer);
  char ip[16] = {};
  char id[64] = {};
  int port = 0;
  if (std::sscanf(text.c_str(), "CVIP%15[^&]&ID%63[^P]PORT%d", ip, id, &port) != 3) {
    return std::nullopt;
  }
  // The answer must name this device, a port 1..65535 and an address ParseAddress accepts; answers
  // about other devices are dropped.
  if (std::strcmp(id, device_id) != 0 || port <= 0 || port > 65535 || !ParseAddress(ip)) {
    return std::nullopt;
  }
  return Endpoint{ip, port};
}

std::optional<Endpoint> ParseRelayLookupAnswer(std::string_view answer) {
  const std::string text(answer);
  char ip[16] = {};
  int port = 0;
  // After "myserver" it skips to the first 'i' or 'p', then expects "ip", up to 15 characters
  // before '#', "###upnp" and the port.
  if (std::sscanf(text.c_str(), "myserver%*[^ip]ip%15[^#]###upnp%d", ip, &port) != 2) {
    return std::nullopt;
  }
  if (port <= 0 || port > 65535 || !ParseAddress(ip)) return std::nullopt;
  return Endpoint{ip, port};
}

std::optional<ServerListUrl> ParseServerListUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  // Only plain http with a slash after the host; after the scheme, "h:8080/a/b" gives host h, port
  // 8080, path "a/b".
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ServerListUrl out;
  std::string_view host = url.substr(0, slash);
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    // An explicit port must be 1..65535; without one, the struct's default 80 stays.
    const auto port = ParseBoundedInt(host.substr(colon + 1), 1, 65535);
    if (!port) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*port);
    host = host.substr(0, colon);
  }
  if (!IsHostName(host)) return std::nullopt;
  out.host = std::string(host);
  out.path = std::string(url.substr(slash + 1));
  // Control characters, spaces and DEL in the path are refused because the path goes straight into
  // the request line.
  for (char c : out.path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<in_addr>> ParseServerList(std::string_view body, std::size_t max) {
  std::vector<in_addr> out;
  std::size_t start = 0;
  // Only '\n'-ended lines are read; a last line without '\n' is dropped.
  for (std::size_t end; (end = body.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string line;
    for (char c : body.substr(start, end - start)) {
      if (c != '\r' && c != ' ' && c != '\t') line += c;
    }
    if (const auto a = ParseAddress(line)) out.push_back(*a);
    // Checked after each push, so with max 100 the list fails on the 101st address.
    if (out.size() > max) {
      crnat::Note("eget: big the sz of listbuf\n");
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::vector<in_addr>> DownloadServerList(const std::string& url, std::size_t max,
                                                       const Timings& timings) {
  const auto parsed = ParseServerListUrl(url);
  if (!parsed) {
    crnat::Note("eget: bad url\n");
    return std::nullopt;
  }
  const auto timeout = std::chrono::milliseconds(timings.http_timeout_ms);
  auto connection = platform::net::ConnectTcp(parsed->host, parsed->port, timeout);
  if (connection.error != platform::net::ConnectError::kNone) {
    crnat::Note("eget:connect failed\n");
    return std::nullopt;
  }
  crnat::Note("download %s from(%s:%d)...\n", parsed->path.c_str(), parsed->host.c_str(),
              parsed->port);
  // The request is just the path after GET with a blank line, no version and no Host header.
  const std::string request = "GET /" + parsed->path + "\r\n\r\n";
  const int fd = connection.socket.fd();
  if (platform::net::SendAll(fd, request.data(), request.size(), timeout) !=
      platform::net::IoStatus::kOk) {
    crnat::Note("eget: send download msg failed\n");
    return std::nullopt;
  }
  std::string body;
  char buffer[4096];
  // Reading stops when the peer closes, on a time-out or error, or at the byte cap; the body
  // gathered so far is parsed either way.
  while (body.size() < kMaxListBytes) {
    std::size_t got = 0;
    const std::size_t want = std::min(sizeof buffer, kMaxListBytes - body.size());
    if (platform::net::RecvSome(fd, buffer, want, &got, timeout) != platform::net::IoStatus::kOk) {
      break;
    }
    body.append(buffer, got);
  }
  // A body cut at the cap keeps its complete lines, and the partial last line is dropped.
  return ParseServerList(body, max);
}

std::uint32_t LastFoundServer() { return g_last_server.load(); }

int GatewayRequest(const Settings& settings, const char* device_id) {
  if (device_id == nullptr) return -1;
  // Checked before any socket is made, so a bad configured host fails without network traffic.
  if (settings.gateway_host.empty() || !IsHostName(settings.gateway_host)) {
    util_post_errmsg(8, "gateway host not set");
    return -1;
  }
  platform::net::Socket socket = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  if (!socket.valid()) {
    util_post_errmsg(8, "GW create sock failed");
    return -1;
  }
  socket.SetReceiveBuffer(102400);
  const auto gateway_address = platform::net::Resolve(settings.gateway_host);
  if (!gateway_address) {
    util_post_errmsg(8, "Get gw svraddr failed!!");
    return -1;
  }
  const sockaddr_in gateway = platform::net::MakeAddress(*gateway_address, settings.gateway_port);
  crnat::Note("gw svraddr:%s\n", platform::net::ToString(*gateway_address).c_str());

  const auto answer = AskGateway(socket.fd(), gateway, settings, device_id);
  if (!answer) {
    util_post_errmsg(8, "GW server timeout");
    return -1;
  }
  // A gateway that names the server ends discovery at once, without querying any server.
  if (answer->server) {
    crnat::Note("GW got lumo:%s\n", platform::net::ToString(*answer->server).c_str());
    g_last_server = answer->server->s_addr;
    // The address in network order, reinterpreted as an int.
    return static_cast<int>(answer->server->s_addr);
  }
  const auto servers = ServerList(answer->list_url, settings);
  if (!servers) return -1;
  // Servers are asked in list order; the first that knows the device wins.
  for (const in_addr server : *servers) {
    if (Leaving()) break;
    if (AskServer(socket.fd(), server, settings, device_id) != ServerReply::kKnows) continue;
    const std::string dotted = platform::net::ToString(server);
    const std::string report =
        GatewayReportText(static_cast<int>(Seconds()), device_id, dotted.c_str());
    // The report to the gateway is sent once and no answer is awaited.
    platform::net::SendTo(socket.fd(), gateway, report.data(), report.size());
    crnat::Note("lumo server %s knows the device\n", dotted.c_str());
    g_last_server = server.s_addr;
    return static_cast<int>(server.s_addr);
  }
  util_post_errmsg(8, "GW no record on all lumo");
  return -1;
}

int ScanIpPort(const Settings& settings, const char* device_id, std::uint32_t server,
               char* out_ip, int* out_port) {
  if (device_id == nullptr || out_ip == nullptr || out_port == nullptr) return -1;
  *out_port = 0;
  const auto wait = std::chrono::milliseconds(settings.timings.lan_wait_ms);
  char buffer[257];
  const auto lan = platform::net::ParseIPv4(settings.lan_search_address);
  // The LAN search runs only when the configured address parses and is not 0.0.0.0.
  if (lan && lan->s_addr != 0) {
    platform::net::Socket broadcast = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
    if (!broadcast.valid()) {
      crnat::Note("create sock_broadcast\n");
      return -1;
    }
    platform::net::SetBroadcast(broadcast.fd(), true);
    const std::string probe = LanSearchText(device_id);
    platform::net::SendTo(broadcast.fd(),
                          platform::net::MakeAddress(*lan, settings.lan_search_port), probe.data(),
                          probe.size());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || Leaving()) break;
      // Any sender may answer on the broadcast socket; only the content, which must name this
      // device, is checked.
      const auto n = platform::net::RecvFrom(broadcast.fd(), buffer, 256, nullptr, Slice(left));
      if (!n) continue;
      if (const auto found = ParseLanAnswer(ReceivedText(buffer, *n), device_id)) {
        // The address is at most 15 characters by the scan width, so it fits the 16 bytes.
        std::snprintf(out_ip, 16, "%s", found->address.c_str());
        *out_port = found->port;
        return 0;
      }
    }
  }
  // A server of 0 means the LAN only.
  if (server == 0 || Leaving()) return -1;
  platform::net::Socket lookup = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  if (!lookup.valid()) {
    crnat::Note("create sock_upnp ");
    return -1;
  }
  const sockaddr_in to = platform::net::MakeAddress(in_addr{server}, settings.lookup_port);
  const std::string request = RelayLookupText(device_id);
  platform::net::SendTo(lookup.fd(), to, request.data(), request.size());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Leaving()) return -1;
    sockaddr_in source{};
    const auto n = platform::net::RecvFrom(lookup.fd(), buffer, 256, &source, Slice(left));
    // Empty datagrams and other senders are skipped without ending the wait.
    if (!n || *n == 0 || !platform::net::SameEndpoint(source, to)) continue;
    const auto found = ParseRelayLookupAnswer(ReceivedText(buffer, *n));
    // The first real answer decides: an unparsable one fails at once instead of waiting for
    // another.
    if (!found) return -1;
    std::snprintf(out_ip, 16, "%s", found->address.c_str());
    *out_port = found->port;
    return 0;
  }
}

}  // namespace crnat
