/*
 * Each UdpEndpoint reads with a 20 ms timeout, so its thread notices stop_ within about 20 ms of
 * destruction. The handler runs on that thread. Tag, Attribute and Loopback are small text and
 * address helpers.
 */
#include "testing/sim/p2p/udp_endpoint.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace sim {

UdpEndpoint::UdpEndpoint(in_addr address, std::uint16_t port, Handler handler)
    : socket_(platform::net::OpenUdp(address, port)), address_(address),
      handler_(std::move(handler)) {
  // If the socket fails, no thread starts and the port stays 0.
  if (!socket_.valid()) return;
  port_ = platform::net::LocalPort(socket_.fd());
  thread_ = std::thread([this] {
    char buffer[65536];
    while (!stop_.load()) {
      sockaddr_in from{};
      const auto n = platform::net::RecvFrom(socket_.fd(), buffer, sizeof buffer, &from,
                                             std::chrono::milliseconds(20));
      // The view points into the thread's buffer and is valid only during the call.
      if (n) handler_(from, std::string_view(buffer, *n));
    }
  });
}

UdpEndpoint::~UdpEndpoint() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

sockaddr_in UdpEndpoint::endpoint() const { return platform::net::MakeAddress(address_, port_); }

void UdpEndpoint::Send(const sockaddr_in& to, std::string_view data) const {
  platform::net::SendTo(socket_.fd(), to, data.data(), data.size());
}

// Returns the text after the first "<name>" up to the next '<'. Tag("<a>x</a>", "a") gives "x"; a
// missing tag or no following '<' gives an empty string.
std::string Tag(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const auto at = text.find(open);
  if (at == std::string_view::npos) return {};
  const auto from = at + open.size();
  const auto end = text.find('<', from);
  return std::string(text.substr(from, end == std::string_view::npos ? 0 : end - from));
}

// Finds the first ` name="`, takes the text up to the next quote and decodes five entities, so `
// v="a&amp;b"` gives "a&b". An unterminated value is empty.
std::string Attribute(std::string_view text, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = text.find(key);
  if (at == std::string_view::npos) return {};
  const auto from = at + key.size();
  const auto end = text.find('"', from);
  std::string raw(text.substr(from, end == std::string_view::npos ? 0 : end - from));
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (raw.compare(i, std::strlen(entity), entity) == 0) {
        out += c;
        i += std::strlen(entity) - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += raw[i];
  }
  return out;
}

in_addr Loopback(int last_byte) {
  in_addr a{};
  a.s_addr = htonl(0x7F000000u | static_cast<std::uint32_t>(last_byte));
  return a;
}

}  // namespace sim
