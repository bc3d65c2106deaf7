#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace engine::cloud {

inline constexpr std::size_t kFragmentHeadSize = 8;
inline constexpr std::size_t kCloudFrameHeaderSize = 18;
inline constexpr std::size_t kMaxFragmentData = 1500;
inline constexpr std::uint8_t kFragmentType = 29;
inline constexpr std::uint8_t kCloudPayloadType = 96;

// One fragment of a cloud frame, from an RTP packet or a UDT message.
struct CloudFragment {
  bool first = false;  // carries the frame header
  std::uint8_t index = 0;
  std::uint8_t count = 0;
  std::uint32_t sequence = 0;
  std::uint32_t rtp_timestamp = 0;  // RTP path only
  std::uint8_t kind = 0;            // 1 key frame
  std::array<std::uint8_t, kCloudFrameHeaderSize> frame_header{};
  std::uint32_t frame_length = 0;   // the header's payload length (first fragment)
  std::vector<std::uint8_t> data;
};

// The fragment payload (after the RTP header or the UDT head). Null for a wrong indicator, a
// count of 0, an index at or beyond the count, a length short of its heads, or more than 1500
// data bytes.
std::optional<CloudFragment> ParseCloudFragment(std::span<const std::uint8_t> payload);

// The first RTP source taken; packets of another are refused.
struct SsrcLock {
  bool locked = false;
  std::uint32_t ssrc = 0;
};

// A whole RTP packet of the cloud stream: version 2, type 96, no CSRC, then a fragment.
std::optional<CloudFragment> ParseCloudRtpPacket(std::span<const std::uint8_t> packet,
                                                 SsrcLock* lock);

}  // namespace engine::cloud
