/*
 * Parses WS-Discovery XAddrs text into ServiceAddress values. NextUri splits off one
 * whitespace-delimited token, and ParseUri checks it and fills url, host and port. The two public
 * functions differ only in taking the first token or every token. No state is shared; each call
 * works on the given view alone.
 */
#include "engine/onvif/service_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace engine::onvif {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The URI starting at the first non-blank character of `text`; `rest` is what follows it.
std::string_view NextUri(std::string_view text, std::string_view* rest) {
  // With all-blank input both iterators reach the end, so the URI and `rest` come back empty;
  // ParseUri refuses the empty URI and ParseXAddrsList's loop stops.
  const auto begin = std::find_if_not(text.begin(), text.end(), IsSpace);
  const auto end = std::find_if(begin, text.end(), IsSpace);
  *rest = std::string_view(end, text.end());
  return std::string_view(begin, end);
}

std::optional<ServiceAddress> ParseUri(std::string_view url) {
  // A URL equal to the field size is refused too, which leaves room for the NUL when it is copied
  // into the record's service_address.
  if (url.empty() || url.size() >= kServiceAddressField) return std::nullopt;

  const std::size_t scheme_end = url.find("://");
  if (scheme_end == 0 || scheme_end == std::string_view::npos) return std::nullopt;
  if (!std::all_of(url.begin(), url.begin() + scheme_end,
                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t host_end = std::min(rest.find_first_of(":/"), rest.size());
  const std::string_view host = rest.substr(0, host_end);
  if (host.empty() || host.size() >= kDeviceAddressField) return std::nullopt;

  ServiceAddress address;
  const std::string host_text(host);
  // Host names such as "camera.local" and bracketed IPv6 text fail here.
  if (inet_pton(AF_INET, host_text.c_str(), &address.host) != 1) return std::nullopt;

  if (host_end < rest.size() && rest[host_end] == ':') {
    const std::string_view after = rest.substr(host_end + 1);
    const std::size_t digits = std::min(after.find('/'), after.size());
    // At most five digits keeps the sum below 100000, so `port` cannot overflow before the range
    // check. For example "8080/" gives 8080, while ":/" gives zero digits and is refused.
    if (digits == 0 || digits > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : after.substr(0, digits)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
  }
  // Without a ':' after the host the port keeps its default of 80; the whole URL, path included,
  // is stored uncut.
  address.url = std::string(url);
  return address;
}

}  // namespace

std::optional<ServiceAddress> ParseXAddrs(std::string_view xaddrs) {
  std::string_view rest;
  // Only the first token counts: if it is malformed, later valid URIs in the list are not tried.
  return ParseUri(NextUri(xaddrs, &rest));
}

std::vector<ServiceAddress> ParseXAddrsList(std::string_view xaddrs) {
  std::vector<ServiceAddress> list;
  // Each pass consumes one token. Trailing blanks yield an empty token, which ParseUri rejects and
  // which leaves `rest` empty, so the loop ends.
  for (std::string_view rest = xaddrs; !rest.empty();) {
    const std::string_view url = NextUri(rest, &rest);
    if (auto address = ParseUri(url)) list.push_back(std::move(*address));
  }
  return list;
}

}  // namespace engine::onvif
