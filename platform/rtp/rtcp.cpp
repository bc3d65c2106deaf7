/*
 * Builds RTCP receiver report, SDES CNAME and BYE packets, and walks received compound packets for
 * sender reports and BYEs. Each builder reserves the header with BeginPacket, appends its body in
 * big-endian order, then patches the length with FinishLength. The pieces can therefore be joined
 * into one compound datagram.
 */
#include "platform/rtp/rtcp.h"

#include <algorithm>

namespace platform::rtp {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Header with a zero length; FinishLength fills it once the packet is complete.
std::size_t BeginPacket(std::vector<std::uint8_t>& out, std::uint8_t count, std::uint8_t type) {
  const std::size_t start = out.size();
  // Version 2 goes in the top bits; the count field has five bits, hence the mask.
  out.push_back(static_cast<std::uint8_t>(0x80 | (count & 0x1F)));
  out.push_back(type);
  Put16(out, 0);
  return start;
}
void FinishLength(std::vector<std::uint8_t>& out, std::size_t start) {
  // The length is in 32-bit words, minus one: an 8-byte BYE gives 1, and a report with one 24-byte
  // block is 32 bytes and gives 7.
  const std::size_t words = (out.size() - start) / 4 - 1;
  out[start + 2] = static_cast<std::uint8_t>(words >> 8);
  out[start + 3] = static_cast<std::uint8_t>(words);
}

}  // namespace

std::vector<std::uint8_t> BuildReceiverReport(std::uint32_t own_ssrc,
                                              std::span<const ReportBlock> blocks) {
  std::vector<std::uint8_t> out;
  // The five-bit count field holds at most 31 blocks; any further blocks are dropped.
  const std::size_t count = std::min<std::size_t>(blocks.size(), 31);
  const std::size_t start = BeginPacket(out, static_cast<std::uint8_t>(count), kRtcpReceiverReport);
  Put32(out, own_ssrc);
  for (std::size_t i = 0; i < count; ++i) {
    const ReportBlock& b = blocks[i];
    Put32(out, b.ssrc);
    // The value is clamped to the signed 24-bit range and then masked, so -1 is sent as 0xFFFFFF.
    const std::int32_t lost = std::clamp(b.cumulative_lost, -0x800000, 0x7FFFFF);
    Put32(out, (static_cast<std::uint32_t>(b.fraction_lost) << 24) |
                   (static_cast<std::uint32_t>(lost) & 0xFFFFFF));
    Put32(out, b.highest_sequence);
    Put32(out, b.jitter);
    Put32(out, b.last_sr);
    Put32(out, b.delay_since_last_sr);
  }
  FinishLength(out, start);
  return out;
}

std::vector<std::uint8_t> BuildSdesCname(std::uint32_t own_ssrc, std::string_view cname) {
  std::vector<std::uint8_t> out;
  const std::size_t start = BeginPacket(out, 1, kRtcpSdes);
  Put32(out, own_ssrc);
  const std::size_t n = std::min<std::size_t>(cname.size(), 255);
  out.push_back(1);  // CNAME
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(n));
  // The item list ends with at least one zero byte, padded to a 32-bit boundary.
  do out.push_back(0);
  while (out.size() % 4 != 0);
  // A 6-byte name brings the packet to exactly 16 bytes, so the loop adds four zeros to reach 20,
  // and the length becomes 4.
  FinishLength(out, start);
  return out;
}

std::vector<std::uint8_t> BuildBye(std::uint32_t own_ssrc) {
  std::vector<std::uint8_t> out;
  const std::size_t start = BeginPacket(out, 1, kRtcpBye);
  Put32(out, own_ssrc);
  FinishLength(out, start);
  return out;
}

std::optional<std::vector<RtcpEvent>> ParseRtcpCompound(std::span<const std::uint8_t> bytes) {
  std::vector<RtcpEvent> events;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint8_t* p = bytes.data() + at;
    if ((p[0] >> 6) != 2) break;
    // The length field counts words minus one, so the smallest packet is 4 bytes.
    const std::size_t size = 4 * (static_cast<std::size_t>((p[2] << 8) | p[3]) + 1);
    if (size > bytes.size() - at) break;
    const std::uint8_t count = p[0] & 0x1F;
    // The 28 bytes cover the header, the SSRC, the 64-bit NTP time, the RTP timestamp and two
    // counts. The middle 32 bits are the low half of the seconds followed by the high half of the
    // fraction.
    if (p[1] == kRtcpSenderReport && size >= 28) {
      events.push_back({kRtcpSenderReport, Be32(p + 4), (Be32(p + 8) << 16) | (Be32(p + 12) >> 16)});
    } else if (p[1] == kRtcpBye) {
      // SSRC i ends at byte 8 + 4i, so a count larger than the packet stops at the packet's end.
      for (std::size_t i = 0; i < count && 8 + 4 * i <= size; ++i)
        events.push_back({kRtcpBye, Be32(p + 4 + 4 * i), 0});
    }
    at += size;
  }
  // No whole packet was read, which includes empty input.
  if (at == 0) return std::nullopt;
  return events;
}

}  // namespace platform::rtp
