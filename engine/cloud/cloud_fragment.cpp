/*
 * Parses cloud-stream fragments from raw bytes. ParseCloudRtpPacket checks the RTP header and
 * hands the rest to ParseCloudFragment, which reads the 8-byte fragment head and, for a first
 * fragment, the 18-byte frame header. The SsrcLock is shared across calls: the first fully parsed
 * packet sets it, and it then filters out other sources.
 */
#include "engine/cloud/cloud_fragment.h"

#include <algorithm>

#include "engine/protocol/byte_order.h"

namespace engine::cloud {

namespace {
constexpr std::size_t kRtpHeaderSize = 12;
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
}  // namespace

std::optional<CloudFragment> ParseCloudFragment(std::span<const std::uint8_t> p) {
  // Needs at least one byte past the head: either a later fragment's kind byte or the start of a
  // first fragment's frame header.
  if (p.size() < kFragmentHeadSize + 1) return std::nullopt;
  if ((p[0] & 0x1F) != kFragmentType) return std::nullopt;
  CloudFragment f;
  // The top three bits must be exactly 100; any other pattern makes this a later fragment.
  f.first = (p[0] & 0xE0) == 0x80;
  f.index = p[1];
  f.count = p[2];
  if (f.count == 0 || f.index >= f.count) return std::nullopt;
  f.sequence = protocol::LoadU32(p.data() + 4);
  // A later fragment's kind byte at offset 8 is not data, so its data starts at 9; a first
  // fragment's data starts after its frame header, at 26.
  std::size_t data_at = kFragmentHeadSize + 1;
  if (f.first) {
    data_at = kFragmentHeadSize + kCloudFrameHeaderSize;
    if (p.size() < data_at) return std::nullopt;
    std::copy_n(p.begin() + kFragmentHeadSize, kCloudFrameHeaderSize, f.frame_header.begin());
    f.kind = f.frame_header[0] >> 4;
    f.frame_length = protocol::LoadU32(f.frame_header.data() + 6);
  } else {
    f.kind = p[kFragmentHeadSize];
  }
  // For example, a 30-byte first fragment leaves 4 data bytes.
  if (p.size() - data_at > kMaxFragmentData) return std::nullopt;
  f.data.assign(p.begin() + static_cast<std::ptrdiff_t>(data_at), p.end());
  return f;
}

std::optional<CloudFragment> ParseCloudRtpPacket(std::span<const std::uint8_t> packet,
                                                 SsrcLock* lock) {
  if (packet.size() <= kRtpHeaderSize) return std::nullopt;
  const std::uint32_t ssrc = Be32(packet.data() + 8);
  // Packets from another source are refused before any other check, and the lock is taken only
  // below, after a full parse.
  if (lock->locked && lock->ssrc != ssrc) return std::nullopt;
  if ((packet[0] & 0xC0) != 0x80 || (packet[1] & 0x7F) != kCloudPayloadType) return std::nullopt;
  // The CSRC count and extension bit must be zero, so the fragment starts right after the 12
  // header bytes.
  if ((packet[0] & 0x0F) != 0 || (packet[0] & 0x10) != 0) return std::nullopt;
  auto f = ParseCloudFragment(packet.subspan(kRtpHeaderSize));
  if (!f) return std::nullopt;
  f->rtp_timestamp = Be32(packet.data() + 4);
  if (!lock->locked) *lock = {true, ssrc};
  return f;
}

}  // namespace engine::cloud
