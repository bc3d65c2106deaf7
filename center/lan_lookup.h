#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "center/app_settings.h"

namespace center {

inline constexpr std::size_t kLanLookupSize = 24;
inline constexpr std::size_t kLanLookupIdChars = 16;
inline constexpr std::uint32_t kLanLookupRequest = 112;  // 'p'
inline constexpr std::uint32_t kLanLookupAnswer = 105;   // 'i'

using LanLookupMessage = std::array<std::uint8_t, kLanLookupSize>;

LanLookupMessage EncodeLanLookup(std::uint32_t type, std::uint32_t tag, std::string_view id);

// A device's answer to `request`, sent with `tag`: at least 24 bytes, type 105, the same tag and
// the same ID field.
bool IsLanLookupAnswer(std::span<const std::uint8_t> datagram, std::uint32_t tag,
                       const LanLookupMessage& request);

struct LanLookupResult {
  int code = 10100;     // 10000 when a device answered for the ID
  in_addr address{};    // the answer's sender: the device's LAN address
};

// Asks the LAN, by multicast to the lookup group on every interface, which device carries
// `cloud_id`. Only an
// answer that repeats the request's random tag and the ID itself counts; the first one within
// `wait` wins. An ID longer than 16 characters is not sent.
LanLookupResult LanLookupId(std::string_view cloud_id, const EndpointSettings& endpoints,
                            std::chrono::milliseconds wait = std::chrono::seconds(1));

}  // namespace center
