/*
 * Checks an RTP version 2 header and locates the payload by stepping over the CSRC list, an
 * optional header extension and trailing padding. Any of these that would run past the end rejects
 * the packet.
 */
#include "platform/rtp/packet.h"

namespace platform::rtp {

namespace {
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
}  // namespace

std::optional<RtpPacket> ParseRtpPacket(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRtpHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if ((p[0] >> 6) != 2) return std::nullopt;
  // The low four bits count CSRCs of 4 bytes each.
  std::size_t offset = kRtpHeaderSize + 4u * (p[0] & 0x0F);
  if (offset > bytes.size()) return std::nullopt;
  if ((p[0] & 0x10) != 0) {
    if (offset + 4 > bytes.size()) return std::nullopt;
    // The extension's length, in 32-bit words, sits two bytes into its 4-byte head: no CSRCs and a
    // length of 2 give 12 + 4 + 8 = 24.
    offset += 4 + 4u * Be16(p + offset + 2);
    if (offset > bytes.size()) return std::nullopt;
  }
  std::size_t end = bytes.size();
  if ((p[0] & 0x20) != 0) {
    const std::size_t pad = p[end - 1];
    if (pad == 0 || pad > end - offset) return std::nullopt;
    end -= pad;
  }
  RtpPacket packet;
  packet.bytes.assign(bytes.begin(), bytes.end());
  packet.marker = (p[1] & 0x80) != 0;
  packet.payload_type = p[1] & 0x7F;
  packet.sequence = Be16(p + 2);
  packet.timestamp = Be32(p + 4);
  packet.ssrc = Be32(p + 8);
  packet.payload_offset = offset;
  packet.payload_size = end - offset;
  return packet;
}

}  // namespace platform::rtp
