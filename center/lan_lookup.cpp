/*
 * Finds a device's LAN address from its cloud ID. A 24-byte message holding a type, a random tag
 * and the ID is sent by multicast to the lookup group from a socket on a free port. Datagrams are
 * then read until one passes IsLanLookupAnswer or the wait runs out, and that datagram's sender
 * address becomes the result.
 */
#include "center/lan_lookup.h"

#include <algorithm>
#include <random>

#include "engine/protocol/byte_order.h"
#include "engine/protocol/result_codes.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace center {
namespace {

using engine::protocol::LoadU32;
using engine::protocol::StoreU32;

constexpr int kMulticastTtl = 6;

}  // namespace

bool IsLanLookupAnswer(std::span<const std::uint8_t> datagram, std::uint32_t tag,
                       const LanLookupMessage& request) {
  // Longer datagrams are accepted, and their bytes past 24 are ignored.
  if (datagram.size() < kLanLookupSize) return false;
  const std::uint8_t* data = datagram.data();
  // Bytes 8 to 23 must match the request's ID field, zero padding included.
  return LoadU32(data) == kLanLookupAnswer && LoadU32(data + 4) == tag &&
         std::equal(request.begin() + 8, request.end(), data + 8);
}

LanLookupMessage EncodeLanLookup(std::uint32_t type, std::uint32_t tag, std::string_view id) {
  // Value-initialised, so an ID shorter than 16 characters is followed by zeros; a 16-character ID
  // fills the field with no zero after it.
  LanLookupMessage message{};
  StoreU32(message.data(), type);
  StoreU32(message.data() + 4, tag);
  std::copy_n(id.begin(), std::min(id.size(), kLanLookupIdChars), message.begin() + 8);
  return message;
}

LanLookupResult LanLookupId(std::string_view cloud_id, const EndpointSettings& endpoints,
                            std::chrono::milliseconds wait) {
  LanLookupResult result;
  if (cloud_id.empty() || cloud_id.size() > kLanLookupIdChars) return result;
  const auto group = platform::net::ParseIPv4(endpoints.lookup_group);
  if (!group) return result;

  // Any free port: two lookups at once must not fight over one.
  platform::net::Socket socket = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, 0);
  if (!socket) return result;
  // Loopback lets a responder on this host receive the request too. The copy that returns to this
  // socket has type 112 and fails the answer check.
  platform::net::SetMulticastLoop(socket.fd(), true);
  platform::net::SetMulticastTtl(socket.fd(), kMulticastTtl);

  // The tag proves that an answer belongs to this request, so it must not be guessable.
  std::random_device random;
  const std::uint32_t tag = random();
  const LanLookupMessage request = EncodeLanLookup(kLanLookupRequest, tag, cloud_id);
  if (!platform::net::SendOnEveryMulticastInterface(
          socket.fd(), platform::net::MakeAddress(*group, endpoints.lookup_port), request.data(),
          request.size())) {
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::uint8_t answer[512];
  for (;;) {
    // The remaining time is recomputed on each pass, so datagrams that fail the check never extend
    // the wait. Below 1 ms it truncates to 0 and ends the lookup.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return result;
    sockaddr_in from{};
    const auto got = platform::net::RecvFrom(socket.fd(), answer, sizeof answer, &from, left);
    // An empty result from RecvFrom ends the lookup with the default result.
    if (!got) return result;
    if (IsLanLookupAnswer(std::span<const std::uint8_t>(answer, *got), tag, request)) {
      result.code = engine::protocol::kResultOk;
      result.address = from.sin_addr;
      return result;
    }
  }
}

}  // namespace center
