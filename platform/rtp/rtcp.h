#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::rtp {

inline constexpr std::uint8_t kRtcpSenderReport = 200;
inline constexpr std::uint8_t kRtcpReceiverReport = 201;
inline constexpr std::uint8_t kRtcpSdes = 202;
inline constexpr std::uint8_t kRtcpBye = 203;

// What a receiver tells a sender about one source.
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;    // of 256, since the previous report
  std::int32_t cumulative_lost = 0;  // 24 bits, clamped
  std::uint32_t highest_sequence = 0;  // extended with the cycle count
  std::uint32_t jitter = 0;            // timestamp units
  std::uint32_t last_sr = 0;           // middle 32 bits of the last sender report's NTP time
  std::uint32_t delay_since_last_sr = 0;  // 1/65536 s
};

// Compound pieces, each a whole RTCP packet (header, length in 32-bit words minus one).
std::vector<std::uint8_t> BuildReceiverReport(std::uint32_t own_ssrc,
                                              std::span<const ReportBlock> blocks);
std::vector<std::uint8_t> BuildSdesCname(std::uint32_t own_ssrc, std::string_view cname);
std::vector<std::uint8_t> BuildBye(std::uint32_t own_ssrc);

// What a receiver takes from the RTCP packets of its sources.
struct RtcpEvent {
  std::uint8_t type = 0;     // kRtcpSenderReport or kRtcpBye (others are not reported)
  std::uint32_t ssrc = 0;
  std::uint32_t ntp_middle = 0;  // sender report only
};

// Walks a compound packet; stops at the first packet whose length does not fit (the events
// before it stand). Null when the first packet already is not RTCP version 2.
std::optional<std::vector<RtcpEvent>> ParseRtcpCompound(std::span<const std::uint8_t> bytes);

}  // namespace platform::rtp
