#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::rtp {

inline constexpr std::size_t kRtpHeaderSize = 12;

// One received RTP packet, whole (header included), with its header fields decoded.
struct RtpPacket {
  std::vector<std::uint8_t> bytes;
  std::uint8_t payload_type = 0;
  bool marker = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::size_t payload_offset = 0;
  std::size_t payload_size = 0;
  std::uint32_t received_tick = 0;

  std::span<const std::uint8_t> Payload() const {
    return std::span<const std::uint8_t>(bytes).subspan(payload_offset, payload_size);
  }
};

// Version 2 only; CSRCs, a header extension and padding are stepped over and must fit.
std::optional<RtpPacket> ParseRtpPacket(std::span<const std::uint8_t> bytes);

}  // namespace platform::rtp
